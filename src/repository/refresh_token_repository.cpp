/*
 * Stores, finds and revokes refresh tokens through the generic record functions. Callers pass the
 * digest from HashToken, not the token, because the lookups compare their argument with token_hash
 * as given. Revoking sets a flag and keeps the row, so FindByHash still returns it and the caller
 * has to check the flag.
 */
#include "repository/refresh_token_repository.h"

#include "platform/crypto/hash.h"
#include "repository/record_store.h"

namespace corvanta::repository {

using model::RefreshToken;

std::string HashToken(std::string_view token) { return crypto::sha256Hex(token); }

Status RefreshTokenRepository::Create(const Context& ctx, RefreshToken& token) const {
  return insertRecord(db(), ctx, token);
}

Result<std::optional<RefreshToken>> RefreshTokenRepository::FindByHash(const Context& ctx,
                                                                       std::string_view hash) const {
  return findFirst<RefreshToken>(db(), ctx, {"`token_hash` = ?", {hash}});
}

Status RefreshTokenRepository::RevokeByUserID(const Context& ctx, std::string_view userID) const {
  // The row count is dropped, so a user without tokens is a success too.
  return asStatus(updateColumns<RefreshToken>(db(), ctx, {"`user_id` = ?", {userID}}, {{"revoked", true}}));
}

Status RefreshTokenRepository::Revoke(const Context& ctx, std::string_view hash) const {
  return asStatus(updateColumns<RefreshToken>(db(), ctx, {"`token_hash` = ?", {hash}}, {{"revoked", true}}));
}

Result<bool> RefreshTokenRepository::RevokeUnrevoked(const Context& ctx, std::string_view hash) const {
  // Test and write share one UPDATE: a second call for the same hash matches 0 rows and returns
  // false.
  auto changed = updateColumns<RefreshToken>(db(), ctx, {"`token_hash` = ? AND `revoked` = ?", {hash, false}},
                                             {{"revoked", true}});
  if (!changed) return fail(changed.error());
  return *changed > 0;
}

}  // namespace corvanta::repository
