#pragma once
// User: an account with its role ("admin" or "user"), tier and profile. Plain data.
#include <string>

#include "model/base.h"
#include "model/entity.h"

namespace corvanta::model {

struct User : Base {
  std::string Username;
  std::string PasswordHash;
  std::string Role;
  std::string Tier;
  std::string Nickname;
  std::string Email;
  std::string AvatarURL;
  bool ForcePasswordReset = false;
  bool IsActive = false;
  Time LastLoginAt;  // optional: zero until the first sign-in
};

template <>
const Entity<User>& describe<User>();

}  // namespace corvanta::model
