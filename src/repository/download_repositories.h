#pragma once
// DownloadRepository (queued download tasks) and SubscriptionRepository (RSS feeds).
// Stateless; thread-safe.
#include <vector>

#include "model/download.h"
#include "platform/context.h"
#include "platform/error.h"
#include "repository/repository_base.h"

namespace corvanta::repository {

class DownloadRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  Status Create(const Context& ctx, model::DownloadTask& task) const;
  // Every user's tasks, newest first.
  Result<std::vector<model::DownloadTask>> List(const Context& ctx) const;
};

class SubscriptionRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  // Stores the enabled flag as given (false stays false).
  Status Create(const Context& ctx, model::Subscription& sub) const;
  // Newest first.
  Result<std::vector<model::Subscription>> List(const Context& ctx) const;
};

}  // namespace corvanta::repository
