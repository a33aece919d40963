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

Status EmbyDeviceRepository::Touch(const Context& ctx, std::string_view id, const Time& at) const {
  return asStatus(updateColumns<EmbyDevice>(db(), ctx, {"`id` = ?", {id}}, {{"last_used_at", at}}));
}

Status EmbyDeviceRepository::DeleteByHash(const Context& ctx, std::string_view hash) const {
  return asStatus(deleteWhere<EmbyDevice>(db(), ctx, {"`token_hash` = ?", {hash}}));
}

}  // namespace corvanta::repository
