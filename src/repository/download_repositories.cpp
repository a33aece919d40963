/*
 * Keeps download tasks and feed subscriptions, two independent record types, through the shared
 * record helpers. Ids are bound as query parameters, not joined into the condition text.
 */
#include "repository/download_repositories.h"

#include "repository/record_store.h"

namespace corvanta::repository {

using model::DownloadTask;
using model::Subscription;

Status DownloadRepository::Create(const Context& ctx, DownloadTask& task) const {
  return insertRecord(db(), ctx, task);
}

Result<std::vector<DownloadTask>> DownloadRepository::List(const Context& ctx) const {
  return listWhere<DownloadTask>(db(), ctx, {}, {.orderBy = "`created_at` DESC"});
}

Status SubscriptionRepository::Create(const Context& ctx, Subscription& sub) const {
  // Naming enabled here makes the insert store a false flag as given; the task insert above needs
  // no such exception.
  return insertRecord(db(), ctx, sub, {.keepGiven = {"enabled"}});
}

Result<std::vector<Subscription>> SubscriptionRepository::List(const Context& ctx) const {
  return listWhere<Subscription>(db(), ctx, {}, {.orderBy = "`created_at` DESC"});
}

Result<std::optional<Subscription>> SubscriptionRepository::FindByID(const Context& ctx, std::string_view id) const {
  return findFirst<Subscription>(db(), ctx, {"`id` = ?", {id}});
}

Status SubscriptionRepository::Delete(const Context& ctx, std::string_view id) const {
  return asStatus(deleteWhere<Subscription>(db(), ctx, {"`id` = ?", {id}}));
}

// Passes just the one column, so a finished run does not overwrite other fields of the feed with
// an older copy.
Status SubscriptionRepository::SetLastRunAt(const Context& ctx, std::string_view id, const Time& at) const {
  return asStatus(updateColumns<Subscription>(db(), ctx, {"`id` = ?", {id}}, {{"last_run_at", at}}));
}

}  // namespace corvanta::repository
