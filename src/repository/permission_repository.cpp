/*
 * Reads and writes the permission row of a user, found by `user_id`. Flag columns are reached by
 * position through the model's description instead of being named here, so both write paths follow
 * the model's column list. Update changes just the flags it is given, while Upsert writes them
 * all.
 */
#include "repository/permission_repository.h"

#include "repository/record_store.h"

namespace corvanta::repository {

using model::UserPermission;

namespace {

// The flags must sit next to each other in the column list, starting at kFirstPermissionFlag. k
// counts from 0 and must stay below kPermissionFlagCount, as there is no range check.
const model::ColumnDef& flagColumn(size_t k) {
  return model::describe<UserPermission>().table.columns[model::kFirstPermissionFlag + k];
}

}  // namespace

Result<std::optional<UserPermission>> PermissionRepository::FindByUserID(const Context& ctx,
                                                                         std::string_view userID) const {
  return findFirst<UserPermission>(db(), ctx, {"`user_id` = ?", {userID}});
}

Status PermissionRepository::Update(const Context& ctx, std::string_view userID,
                                    const std::map<std::string, bool>& flags) const {
  Assignments sets;
  // Column order, not map order, so equal key sets share one statement text.
  for (size_t k = 0; k < model::kPermissionFlagCount; ++k) {
    const auto& col = flagColumn(k).name;
    // A flag absent from the map is not assigned, so it keeps its stored value.
    if (auto it = flags.find(col); it != flags.end()) sets.emplace_back(col, it->second);
  }
  return asStatus(updateColumns<UserPermission>(db(), ctx, {"`user_id` = ?", {userID}}, std::move(sets)));
}

Status PermissionRepository::Upsert(const Context& ctx, UserPermission& perm) const {
  // The lookup and the write that depends on it share one transaction.
  return database::inTransaction(db(), ctx, [&](database::Executor& tx) -> Status {
    auto found = findFirst<UserPermission>(tx, ctx, {"`user_id` = ?", {perm.UserID}});
    if (!found) return fail(found.error());
    if (!*found) return insertRecord(tx, ctx, perm);
    const auto& e = model::describe<UserPermission>();
    Assignments sets;
    // The same offset picks the column name and the value read from perm, so the two cannot drift
    // apart.
    for (size_t k = 0; k < model::kPermissionFlagCount; ++k)
      sets.emplace_back(flagColumn(k).name, e.get(perm, model::kFirstPermissionFlag + k));
    // From here on the stored row's identifier is used, as perm may carry a different one or none.
    const Where byID{"`id` = ?", {(*found)->ID}};
    if (auto r = updateColumns<UserPermission>(tx, ctx, byID, std::move(sets)); !r) return fail(r.error());
    auto stored = findFirst<UserPermission>(tx, ctx, byID);
    if (!stored) return fail(stored.error());
    if (*stored) perm = std::move(**stored);
    return ok();
  });
}

}  // namespace corvanta::repository
