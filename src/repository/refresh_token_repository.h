#pragma once
// RefreshTokenRepository: stored refresh tokens by digest; revocation. HashToken gives the
// digest that is stored in place of the token. Stateless; thread-safe.
#include <optional>
#include <string>
#include <string_view>

#include "model/refresh_token.h"
#include "platform/context.h"
#include "platform/error.h"
#include "repository/repository_base.h"

namespace corvanta::repository {

// SHA-256 of the token's bytes as 64 lower-case hexadecimal characters.
std::string HashToken(std::string_view token);

class RefreshTokenRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  Status Create(const Context& ctx, model::RefreshToken& token) const;
  // Revoked or expired rows too.
  Result<std::optional<model::RefreshToken>> FindByHash(const Context& ctx, std::string_view hash) const;
  Status RevokeByUserID(const Context& ctx, std::string_view userID) const;
  Status Revoke(const Context& ctx, std::string_view hash) const;
  // Revokes the token unless it is revoked already; true when this call revoked it, so of
  // callers racing on one token exactly one gets true.
  Result<bool> RevokeUnrevoked(const Context& ctx, std::string_view hash) const;
};

}  // namespace corvanta::repository
