/*
 * Appends audit entries and reads them back through the shared record helpers, with an empty
 * condition and the order and limit passed as query options.
 */
#include "repository/access_log_repository.h"

#include "repository/record_store.h"

namespace corvanta::repository {

using model::AccessLog;

Status AccessLogRepository::Create(const Context& ctx, AccessLog& entry) const {
  return insertRecord(db(), ctx, entry);
}

Result<std::vector<AccessLog>> AccessLogRepository::Recent(const Context& ctx, int64_t limit) const {
  return listWhere<AccessLog>(db(), ctx, {}, {.orderBy = "`created_at` DESC", .limit = limit});
}

}  // namespace corvanta::repository
