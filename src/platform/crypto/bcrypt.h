#pragma once
// Password hashing with bcrypt (libxcrypt, "$2b$" modular-crypt form, 60 characters).
// bcrypt only ever reads the first 72 bytes of a password; rather than let two passwords that
// share those bytes hash alike, longer passwords are refused here, and callers that take
// passwords from users can check kBcryptMaxPasswordBytes up front to answer with their own
// message. Pure functions; thread-safe (each call uses its own scratch area).
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace corvanta::crypto {

inline constexpr std::size_t kBcryptMaxPasswordBytes = 72;
inline constexpr int kBcryptDefaultCost = 10;

inline const Error ErrBcryptPasswordTooLong = Error::named("bcrypt: password length exceeds 72 bytes");

// A fresh salted hash. Errors: ErrBcryptPasswordTooLong, a password holding a NUL byte, a cost
// outside 4..31, or the random source failing.
Result<std::string> bcryptHash(std::string_view password, int cost = kBcryptDefaultCost);

// True when password matches a "$2a$", "$2b$" or "$2y$" hash. Anything else (malformed hash,
// another crypt scheme, a password bcrypt could not have hashed) is false. The final
// comparison is constant-time.
bool bcryptVerify(std::string_view hash, std::string_view password);

}  // namespace corvanta::crypto
