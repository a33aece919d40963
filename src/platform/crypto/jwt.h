#pragma once
// JSON Web Tokens in compact form, signed with HMAC. sign() always writes HS256 with the header
// {"alg":"HS256","typ":"JWT"}; verify() accepts the whole HMAC family (HS256, HS384, HS512)
// and refuses every other algorithm, "none" included. The secret is used as raw bytes.
// Errors carry fixed texts fit for logs: the token itself is never part of a message.
// Pure functions; thread-safe.
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/json/json.h"

namespace corvanta {
class Time;
}

namespace corvanta::crypto::jwt {

inline const Error ErrMalformed = Error::named("token is malformed");
inline const Error ErrUnexpectedSigningMethod = Error::named("unexpected signing method");
inline const Error ErrSignatureInvalid = Error::named("token signature is invalid");
inline const Error ErrInvalidClaims = Error::named("token has invalid claims");
inline const Error ErrExpired = Error::named("token is expired");
inline const Error ErrNotValidYet = Error::named("token is not valid yet");
inline const Error ErrEmptyKey = Error::named("signing key is empty");

// The token for claims (a JSON object, written in its own key order with the system's JSON
// rules). Fails for a non-object or an empty secret.
Result<std::string> sign(const json::Json& claims, std::string_view secret);

// The claims of a token whose structure, algorithm and signature are right and whose "exp"
// (when present) lies after now and "nbf" (when present) not after now, with no leeway;
// times are whole seconds since the Unix epoch, fractions are dropped. "iat", "iss", "aud"
// and every other claim are left to the caller. Checks run in this order, each with its own
// error: three segments and their base64url/JSON decoding (ErrMalformed), the algorithm
// (ErrUnexpectedSigningMethod), the signature (ErrSignatureInvalid), then "exp"/"nbf"
// (ErrInvalidClaims when not numbers, ErrExpired, ErrNotValidYet).
Result<json::Json> verify(std::string_view token, std::string_view secret);
Result<json::Json> verify(std::string_view token, std::string_view secret, const Time& now);

}  // namespace corvanta::crypto::jwt
