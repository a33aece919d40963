#pragma once
// UserRepository: accounts by name and identifier, the admin count, password and sign-in
// updates, soft deletion. Stateless; thread-safe.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/user.h"
#include "platform/context.h"
#include "platform/error.h"
#include "repository/repository_base.h"

namespace corvanta::repository {

class UserRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  Status Create(const Context& ctx, model::User& user) const;
  // Exact, case-sensitive match among live users.
  Result<std::optional<model::User>> FindByUsername(const Context& ctx, std::string_view username) const;
  Result<std::optional<model::User>> FindByID(const Context& ctx, std::string_view id) const;
  Result<int64_t> CountAdmins(const Context& ctx) const;
  // Live users.
  Result<int64_t> Count(const Context& ctx) const;
  // Newest first.
  Result<std::vector<model::User>> List(const Context& ctx) const;
  // Also clears force_password_reset.
  Status UpdatePassword(const Context& ctx, std::string_view id, std::string_view passwordHash) const;
  Status TouchLogin(const Context& ctx, std::string_view id) const;
  // Writes the values present; none present writes nothing.
  Status UpdateContact(const Context& ctx, std::string_view id, const std::optional<std::string>& email,
                       const std::optional<std::string>& avatarURL) const;
  Status UpdateRole(const Context& ctx, std::string_view id, std::string_view role) const;
  Status Delete(const Context& ctx, std::string_view id) const;
};

}  // namespace corvanta::repository
