/*
 * Describes the account table, building the description once on first use.
 */
#include "model/user.h"

namespace corvanta::model {

// PasswordHash is a column but stays out of the JSON form. LastLoginAt is both optional and
// omitEmpty, so before the first sign-in its key is missing from the JSON rather than null.
template <>
const Entity<User>& describe<User>() {
  // clang-format off
  static const Entity<User> e = EntityBuilder<User>("User")
      .base()
      .field("Username", &User::Username).notNull().uniqueIndex()
      .field("PasswordHash", &User::PasswordHash).notNull().never()
      .field("Role", &User::Role).notNull().defaults("user")
      .field("Tier", &User::Tier).defaults("free")
      .field("Nickname", &User::Nickname).omitEmpty()
      .field("Email", &User::Email).omitEmpty()
      .field("AvatarURL", &User::AvatarURL).omitEmpty()
      .field("ForcePasswordReset", &User::ForcePasswordReset).defaults(false)
      .field("IsActive", &User::IsActive).defaults(true)
      .field("LastLoginAt", &User::LastLoginAt).optional().omitEmpty()
      .build();
  // clang-format on
  return e;
}

}  // namespace corvanta::model
