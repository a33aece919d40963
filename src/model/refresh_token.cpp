/*
 * Describes the refresh token table, building the description once on first use.
 */
#include "model/refresh_token.h"

namespace corvanta::model {

// The unique index on TokenHash allows one row per digest, and never() keeps the digest out of the
// JSON form.
template <>
const Entity<RefreshToken>& describe<RefreshToken>() {
  // clang-format off
  static const Entity<RefreshToken> e = EntityBuilder<RefreshToken>("RefreshToken")
      .field("ID", &RefreshToken::ID).primaryKey()
      .field("UserID", &RefreshToken::UserID).notNull().index()
      .field("TokenHash", &RefreshToken::TokenHash).notNull().uniqueIndex().never()
      .field("ExpiresAt", &RefreshToken::ExpiresAt).index()
      .field("CreatedAt", &RefreshToken::CreatedAt)
      .field("Revoked", &RefreshToken::Revoked).defaults(false)
      .build();
  // clang-format on
  return e;
}

}  // namespace corvanta::model
