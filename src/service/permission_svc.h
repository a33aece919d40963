#pragma once
// PermissionService: the nineteen per-user feature flags (one UserPermission row per user).
// Creates, reads, changes and resets the rows; a user without a row is judged by the
// defaults. Ten flags also guard routes through the RequirePermission filter
// (middleware/permission.h), which this service answers for. Owned by the service container;
// any worker may call it at once. Its only state is the cache of flag maps (see below).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/permission.h"
#include "platform/context.h"
#include "platform/error.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

// Flag name -> value for all nineteen flags, ordered by name.
using PermissionMap = std::map<std::string, bool>;

// The nineteen flag names (their column and JSON names) in declaration order.
const std::vector<std::string>& PermissionFlagNames();

class PermissionService {
 public:
  PermissionService(const config::Config& cfg, log::Logger& log, repository::Container& repo);

  // The stored row, or a fresh default row (not stored) when the user has none.
  Result<model::UserPermission> GetByUserID(const Context& ctx, const std::string& userID) const;
  // The stored row, stored first with the defaults when missing.
  Result<model::UserPermission> EnsureForUser(const Context& ctx, const std::string& userID) const;
  // Ensures the row, then writes the named flags (unknown names are skipped) and updated_at.
  Status Update(const Context& ctx, const std::string& userID, const std::map<std::string, bool>& flags) const;
  // All nineteen flags back to the defaults (the row's identifier stays), or a new default row.
  Status ResetToDefault(const Context& ctx, const std::string& userID) const;
  // Served from memory after the first read: the permission filter asks on every guarded
  // request (each HLS segment). The writes above drop the user's entry.
  Result<PermissionMap> GetPermissionMap(const Context& ctx, const std::string& userID) const;
  // Forgets every cached map; for whoever changes the table behind this service.
  void InvalidateAll() const;
  static bool IsSuperUser(std::string_view role, std::string_view tier);

 private:
  static constexpr size_t kMaxCached = 10000;
  void invalidate(const std::string& userID) const;

  log::Logger& log_;
  repository::Container& repo_;
  // `cacheMu_` guards the cache and its generation, which every invalidation bumps so that a
  // read that started before a write cannot store what it read.
  mutable std::mutex cacheMu_;
  mutable std::unordered_map<std::string, PermissionMap> cache_;
  mutable uint64_t generation_ = 0;
};

PermissionMap permissionMapOf(const model::UserPermission& p);

}  // namespace corvanta::service
