/*
 * Keeps device records that are found by token hash when a client calls and by user id when an
 * account manages its devices. The hash is compared as given, so callers must digest the token
 * first.
 */
#include "repository/emby_device_repository.h"

#include "repository/record_store.h"

namespace corvanta::repository {

using model::EmbyDevice;

Status EmbyDeviceRepository::Create(const Context& ctx, EmbyDevice& device) const {
  return insertRecord(db(), ctx, device);
}

Result<std::optional<EmbyDevice>> EmbyDeviceRepository::FindByHash(const Context& ctx, std::string_view hash) const {
  return findFirst<EmbyDevice>(db(), ctx, {"`token_hash` = ?", {hash}});
}

// Also moves the device up in ListByUser, which sorts by this column.
Status EmbyDeviceRepository::Touch(const Context& ctx, std::string_view id, const Time& at) const {
  return asStatus(updateColumns<EmbyDevice>(db(), ctx, {"`id` = ?", {id}}, {{"last_used_at", at}}));
}

Status EmbyDeviceRepository::DeleteByHash(const Context& ctx, std::string_view hash) const {
  return asStatus(deleteWhere<EmbyDevice>(db(), ctx, {"`token_hash` = ?", {hash}}));
}

Result<std::vector<EmbyDevice>> EmbyDeviceRepository::ListByUser(const Context& ctx, std::string_view userID) const {
  return listWhere<EmbyDevice>(db(), ctx, {"`user_id` = ?", {userID}}, {.orderBy = "`last_used_at` DESC"});
}

Result<bool> EmbyDeviceRepository::DeleteOfUser(const Context& ctx, std::string_view userID,
                                                std::string_view id) const {
  // Both conditions must match, so an id belonging to another account removes nothing and yields
  // false.
  auto removed = deleteWhere<EmbyDevice>(db(), ctx, {"`user_id` = ? AND `id` = ?", {userID, id}});
  if (!removed) return fail(removed.error());
  // The count separates "no such device" from a failed query, which was returned as an error
  // above.
  return *removed > 0;
}

Status EmbyDeviceRepository::DeleteByUser(const Context& ctx, std::string_view userID) const {
  return asStatus(deleteWhere<EmbyDevice>(db(), ctx, {"`user_id` = ?", {userID}}));
}

}  // namespace corvanta::repository
