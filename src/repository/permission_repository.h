#pragma once
// PermissionRepository: the per-user permission rows (no soft deletion). Stateless;
// thread-safe. Upsert runs its two statements without a transaction; the unique index on
// user_id turns a racing second insert into a uniqueness error.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model/permission.h"
#include "platform/context.h"
#include "platform/error.h"
#include "repository/repository_base.h"

namespace corvanta::repository {

class PermissionRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  Result<std::optional<model::UserPermission>> FindByUserID(const Context& ctx, std::string_view userID) const;
  // Sets each named flag (names are the flag columns; other names are ignored) and
  // updated_at on the user's row.
  Status Update(const Context& ctx, std::string_view userID, const std::map<std::string, bool>& flags) const;
  // Inserts the record, or writes all nineteen flags over the user's row (its identifier
  // stays) and loads the row into perm.
  Status Upsert(const Context& ctx, model::UserPermission& perm) const;
};

}  // namespace corvanta::repository
