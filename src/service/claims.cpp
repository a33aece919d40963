/*
 * Turns Claims into the JSON payload of a token and reads them back from a token string.
 * parseAccessToken has the token verified first and takes fields only from the verified payload.
 * Its two readers return false for a wrong JSON kind alone; an absent or null claim passes and
 * leaves the field at its default.
 */
#include "service/claims.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/crypto/jwt.h"

namespace corvanta::service {

json::Json claimsJson(const Claims& c) {
  json::Json j = json::Json::object();
  j["uid"] = c.UserID;
  j["role"] = c.Role;
  if (!c.Tier.empty()) j["tier"] = c.Tier;
  if (!c.MediaID.empty()) j["mid"] = c.MediaID;
  if (!c.Scope.empty()) j["scope"] = c.Scope;
  j["iss"] = c.Issuer;
  j["sub"] = c.Subject;
  j["exp"] = c.ExpiresAt;
  j["iat"] = c.IssuedAt;
  return j;
}

namespace {

bool readText(const json::Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readSeconds(const json::Json& j, const char* key, int64_t& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_number()) return false;
  // Whole seconds, floored like the verification; values beyond 64 bits are clamped.
  if (it->is_number_float()) {
    // The clamp comes before the cast, because converting a double outside the int64_t range is
    // undefined; 9.2e18 lies just below 2^63. 1700000000.9 becomes 1700000000, and -0.5 becomes
    // -1.
    double d = std::floor(it->get<double>());
    out = d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : int64_t(d);
  } else if (it->is_number_unsigned()) {
    // A bare cast would turn a huge expiry into a negative time.
    out = it->get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(it->get<uint64_t>());
  } else {
    out = it->get<int64_t>();
  }
  return true;
}

}  // namespace

Result<Claims> parseAccessToken(std::string_view token, std::string_view secret) {
  auto verified = crypto::jwt::verify(token, secret);
  if (!verified) return fail(verified.error());
  const json::Json& j = *verified;
  if (!j.is_object()) return fail(crypto::jwt::ErrInvalidClaims);
  Claims c;
  // The chain stops at the first bad claim, and the half-filled c is then dropped.
  bool good = readText(j, "uid", c.UserID) && readText(j, "role", c.Role) && readText(j, "tier", c.Tier) &&
              readText(j, "mid", c.MediaID) && readText(j, "scope", c.Scope) &&
              readText(j, "iss", c.Issuer) && readText(j, "sub", c.Subject) && readSeconds(j, "exp", c.ExpiresAt) &&
              readSeconds(j, "iat", c.IssuedAt) && readSeconds(j, "nbf", c.NotBefore);
  if (!good) return fail(crypto::jwt::ErrInvalidClaims);
  return c;
}

}  // namespace corvanta::service
