#pragma once
// DownloadRepository (queued download tasks) and SubscriptionRepository (RSS feeds).
// Stateless; thread-safe.
#include <optional>
#include <string_view>
#include <vector>

#include "model/download.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/time.h"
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
  Result<std::optional<model::Subscription>> FindByID(const Context& ctx, std::string_view id) const;
  // Soft-deletes; an unknown id deletes nothing and is no error.
  Status Delete(const Context& ctx, std::string_view id) const;
  Status SetLastRunAt(const Context& ctx, std::string_view id, const Time& at) const;
};

}  // namespace corvanta::repository
