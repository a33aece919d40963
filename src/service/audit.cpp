/*
 * Hands audit entries to the log repository and reads the latest back; Record returns nothing, so
 * a caller cannot tell a stored entry from a lost one.
 */
#include "service/audit.h"

#include "platform/log/logger.h"
#include "repository/container.h"

namespace corvanta::service {

AuditService::AuditService(log::Logger& log, repository::Container& repo) : log_(log), repo_(repo) {}

void AuditService::Record(const Context& ctx, const std::string& userID, const std::string& action,
                          const std::string& target, const std::string& ip, const std::string& detail) const {
  // Only these five fields are set here; the rest of the entry goes to Create with its defaults.
  model::AccessLog entry;
  entry.UserID = userID;
  entry.Action = action;
  entry.Target = target;
  entry.IP = ip;
  entry.Detail = detail;
  if (auto st = repo_.Log.Create(ctx, entry); !st) log_.debug("audit write failed", {{"error", st.error()}});
}

Result<std::vector<model::AccessLog>> AuditService::Recent(const Context& ctx, int64_t limit) const {
  return repo_.Log.Recent(ctx, limit);
}

}  // namespace corvanta::service
