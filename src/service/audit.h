#pragma once
// AuditService: the audit log of notable actions ("auth.login", "library.create", ...). A
// failed write is logged at debug level and otherwise ignored: auditing never fails the
// request that triggered it. Owned by the service container; stateless, thread-safe.
#include <cstdint>
#include <string>
#include <vector>

#include "model/access_log.h"
#include "platform/context.h"
#include "platform/error.h"

namespace corvanta::log {
class Logger;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

inline constexpr int64_t kRecentAuditEntries = 200;

class AuditService {
 public:
  AuditService(log::Logger& log, repository::Container& repo);

  void Record(const Context& ctx, const std::string& userID, const std::string& action, const std::string& target,
              const std::string& ip, const std::string& detail) const;
  // The newest entries first, at most limit.
  Result<std::vector<model::AccessLog>> Recent(const Context& ctx, int64_t limit = kRecentAuditEntries) const;

 private:
  log::Logger& log_;
  repository::Container& repo_;
};

}  // namespace corvanta::service
