#pragma once
// Claims: what a token says about its holder, shared by the issuing side (TokenService) and
// the request guards. Written in the fixed order "uid", "role", "tier", "mid", "scope" (those
// three left out when empty), "iss", "sub", "exp", "iat"; times are whole seconds since the
// Unix epoch, 0 meaning absent. An access token has no scope; a playback token has the scope
// "play" and names the one media record it may play ("mid"). Plain data and pure functions;
// thread-safe.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/json/json.h"

namespace corvanta::service {

inline constexpr std::string_view kPlaybackScope = "play";

struct Claims {
  std::string UserID;     // "uid"
  std::string Role;       // "role"
  std::string Tier;       // "tier"
  std::string MediaID;    // "mid" (playback tokens)
  std::string Scope;      // "scope" (playback tokens)
  std::string Issuer;     // "iss"
  std::string Subject;    // "sub"
  int64_t ExpiresAt = 0;  // "exp"
  int64_t IssuedAt = 0;   // "iat"
  int64_t NotBefore = 0;  // "nbf" (never written, read when present)
};

json::Json claimsJson(const Claims& c);

// Verifies a token (HMAC family only, signature, "exp"/"nbf" with no leeway) and reads its
// claims. A claim of the wrong JSON kind makes the token invalid. Error texts never carry
// the token.
Result<Claims> parseAccessToken(std::string_view token, std::string_view secret);

}  // namespace corvanta::service
