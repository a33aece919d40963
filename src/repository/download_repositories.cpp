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
  return insertRecord(db(), ctx, sub, {.keepGiven = {"enabled"}});
}

Result<std::vector<Subscription>> SubscriptionRepository::List(const Context& ctx) const {
  return listWhere<Subscription>(db(), ctx, {}, {.orderBy = "`created_at` DESC"});
}

}  // namespace corvanta::repository
