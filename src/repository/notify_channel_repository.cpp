/*
 * Stores notification channels through the record-store templates: creation inserts, an update
 * saves the whole record, and the other methods match by `id` or list everything.
 */
#include "repository/notify_channel_repository.h"

#include "repository/record_store.h"

namespace corvanta::repository {

using model::NotifyChannel;

Status NotifyChannelRepository::Create(const Context& ctx, NotifyChannel& channel) const {
  // Inserting fills in defaults for unset fields, and false looks unset. keepGiven exempts the
  // flag, so a channel created disabled stays disabled.
  return insertRecord(db(), ctx, channel, {.keepGiven = {"enabled"}});
}

Result<std::optional<NotifyChannel>> NotifyChannelRepository::FindByID(const Context& ctx, std::string_view id) const {
  return findFirst<NotifyChannel>(db(), ctx, {"`id` = ?", {id}});
}

Result<std::vector<NotifyChannel>> NotifyChannelRepository::List(const Context& ctx) const {
  return listWhere<NotifyChannel>(db(), ctx, {}, {.orderBy = "`created_at` ASC"});
}

// Every field is written, so pass a fully loaded channel rather than one holding only the changes.
Status NotifyChannelRepository::Update(const Context& ctx, NotifyChannel& channel) const {
  return saveRecord(db(), ctx, channel);
}

Status NotifyChannelRepository::Delete(const Context& ctx, std::string_view id) const {
  return asStatus(deleteWhere<NotifyChannel>(db(), ctx, {"`id` = ?", {id}}));
}

}  // namespace corvanta::repository
