/*
 * Signing encodes the fixed header and the claims, joins them with a dot and appends the MAC of
 * that text. Verification splits at the dots, decodes both objects, picks the digest from the
 * header and recomputes the MAC over the received text. The time claims are looked at only once
 * the signature has matched, so forged claims end in a signature error, not a date error.
 */
#include "platform/crypto/jwt.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/crypto/base64.h"
#include "platform/crypto/hmac.h"
#include "platform/time.h"

namespace corvanta::crypto::jwt {

namespace {

// Kept as literal text, so the encoded header is the same for each token signed here.
constexpr std::string_view kHeaderHS256 = R"({"alg":"HS256","typ":"JWT"})";

std::unexpected<Error> malformed(const char* what) { return fail(wrap(what, ErrMalformed)); }

// A base64url segment holding a JSON object.
Result<json::Json> decodeObject(std::string_view segment, const char* what) {
  auto raw = base64RawUrlDecode(segment);
  if (!raw) return malformed(what);
  auto value = json::parse(*raw);
  if (!value || !value->is_object()) return malformed(what);
  return std::move(*value);
}

// Names must match exactly, case included; a missing or non-string "alg" gives nullopt, as does
// "none".
std::optional<HmacDigest> digestFor(const json::Json& header) {
  auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string()) return std::nullopt;
  const auto& name = alg->get_ref<const std::string&>();
  if (name == "HS256") return HmacDigest::sha256;
  if (name == "HS384") return HmacDigest::sha384;
  if (name == "HS512") return HmacDigest::sha512;
  return std::nullopt;
}

// A numeric-date claim in whole seconds; absent gives nullopt, a non-number an error.
Result<std::optional<long double>> numericDate(const json::Json& claims, const char* key) {
  auto it = claims.find(key);
  if (it == claims.end()) return std::optional<long double>();
  if (!it->is_number()) return fail(wrap(key, ErrInvalidClaims));
  // Floor rounds towards the past: 100.9 becomes 100 and -0.5 becomes -1. Unsigned values have
  // their own branch because those above the int64_t maximum would not survive a signed read.
  long double seconds = it->is_number_float()      ? std::floor((long double)it->get<double>())
                        : it->is_number_unsigned() ? (long double)it->get<uint64_t>()
                                                   : (long double)it->get<int64_t>();
  return std::optional<long double>(seconds);
}

}  // namespace

Result<std::string> sign(const json::Json& claims, std::string_view secret) {
  if (secret.empty()) return fail(ErrEmptyKey);
  if (!claims.is_object()) return fail("jwt claims must be an object");
  // The MAC covers the encoded text, dot included, not the raw JSON.
  std::string input = base64RawUrlEncode(kHeaderHS256) + "." + base64RawUrlEncode(json::dump(claims));
  auto mac = hmacSha256(secret, input);
  if (!mac) return fail(wrap("sign token", mac.error()));
  return input + "." + base64RawUrlEncode(*mac);
}

Result<json::Json> verify(std::string_view token, std::string_view secret) { return verify(token, secret, Time::now()); }

Result<json::Json> verify(std::string_view token, std::string_view secret, const Time& now) {
  if (secret.empty()) return fail(ErrEmptyKey);

  // Exactly two dots are required. In "a.b.c" they sit at 1 and 3, and the search from 2 finds 3.
  // "a.b" has one dot, so both positions are equal; in "a.b.c.d" the search finds 3 but the last
  // dot is at 5.
  auto firstDot = token.find('.');
  auto lastDot = token.rfind('.');
  if (firstDot == std::string_view::npos || firstDot == lastDot ||
      token.find('.', firstDot + 1) != lastDot)
    return malformed("token contains an invalid number of segments");
  std::string_view headerPart = token.substr(0, firstDot);
  std::string_view claimsPart = token.substr(firstDot + 1, lastDot - firstDot - 1);
  std::string_view signaturePart = token.substr(lastDot + 1);

  auto header = decodeObject(headerPart, "header");
  if (!header) return fail(header.error());
  auto claims = decodeObject(claimsPart, "claims");
  if (!claims) return fail(claims.error());

  // The header is not yet authenticated, but it can choose only among three HMAC digests, all
  // keyed with the caller's secret.
  auto digest = digestFor(*header);
  if (!digest) return fail(ErrUnexpectedSigningMethod);

  auto signature = base64RawUrlDecode(signaturePart);
  if (!signature) return malformed("signature");
  // Uses the token's own bytes up to the last dot; dumping the parsed JSON again could change
  // spacing or escapes and break a valid signature.
  auto expected = hmac(*digest, secret, token.substr(0, lastDot));
  if (!expected) return fail(wrap("verify token", expected.error()));
  if (!constantTimeEquals(*signature, *expected)) return fail(ErrSignatureInvalid);

  // The current time keeps its fraction while the claims are whole seconds. With "exp" 100, 99.9
  // passes and 100.0 is expired; with "nbf" 100, 99.9 is too early and 100.0 passes.
  long double nowSeconds = (long double)now.unixNanos() / 1e9L;
  auto exp = numericDate(*claims, "exp");
  if (!exp) return fail(exp.error());
  // The outer optional-like result reports a bad type, and the inner one is empty when the claim
  // is absent, which skips the check.
  if (*exp && !(nowSeconds < **exp)) return fail(ErrExpired);
  auto nbf = numericDate(*claims, "nbf");
  if (!nbf) return fail(nbf.error());
  if (*nbf && nowSeconds < **nbf) return fail(ErrNotValidYet);

  return std::move(*claims);
}

}  // namespace corvanta::crypto::jwt
