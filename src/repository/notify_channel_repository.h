#pragma once
// NotifyChannelRepository: notification channels. Stateless; thread-safe.
#include <optional>
#include <string_view>
#include <vector>

#include "model/notify_channel.h"
#include "platform/context.h"
#include "platform/error.h"
#include "repository/repository_base.h"

namespace corvanta::repository {

class NotifyChannelRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  // Stores the enabled flag as given (false stays false).
  Status Create(const Context& ctx, model::NotifyChannel& channel) const;
  Result<std::optional<model::NotifyChannel>> FindByID(const Context& ctx, std::string_view id) const;
  // Oldest first.
  Result<std::vector<model::NotifyChannel>> List(const Context& ctx) const;
  // Saves the whole record.
  Status Update(const Context& ctx, model::NotifyChannel& channel) const;
  Status Delete(const Context& ctx, std::string_view id) const;
};

}  // namespace corvanta::repository
