#pragma once
// AccessLogRepository: the audit log. Stateless; thread-safe.
#include <cstdint>
#include <vector>

#include "model/access_log.h"
#include "platform/context.h"
#include "platform/error.h"
#include "repository/repository_base.h"

namespace corvanta::repository {

class AccessLogRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  Status Create(const Context& ctx, model::AccessLog& entry) const;
  // Newest first, at most limit entries.
  Result<std::vector<model::AccessLog>> Recent(const Context& ctx, int64_t limit) const;
};

}  // namespace corvanta::repository
