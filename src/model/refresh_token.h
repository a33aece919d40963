#pragma once
// RefreshToken: the stored side of a rotating refresh token (only its SHA-256 digest is
// kept). Valid until it expires or is revoked; never un-revoked. Plain data.
#include <string>

#include "model/entity.h"

namespace corvanta::model {

struct RefreshToken {
  std::string ID;
  std::string UserID;
  std::string TokenHash;
  Time ExpiresAt;
  Time CreatedAt;
  bool Revoked = false;

  // True once the current time is after ExpiresAt.
  bool IsExpired() const { return IsExpiredAt(Time::now()); }
  bool IsExpiredAt(const Time& now) const { return now > ExpiresAt; }
  bool IsValid() const { return !Revoked && !IsExpired(); }
};

template <>
const Entity<RefreshToken>& describe<RefreshToken>();

}  // namespace corvanta::model
