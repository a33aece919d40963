#pragma once
// ApiConfigRepository: provider configurations (record ApiConfig; no soft deletion, so rows
// the admin key store soft-deleted stay visible here). Stateless; thread-safe.
#include <optional>
#include <string_view>
#include <vector>

#include "model/api_config.h"
#include "platform/context.h"
#include "platform/error.h"
#include "repository/repository_base.h"

namespace corvanta::repository {

class ApiConfigRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  Result<std::optional<model::ApiConfig>> FindByProvider(const Context& ctx, std::string_view provider) const;
  // By provider, ascending.
  Result<std::vector<model::ApiConfig>> List(const Context& ctx) const;
  // Inserts by provider; on an existing row writes api_key, base_url and extra only when
  // given non-empty, enabled only when given true, and updated_at; the description stays.
  // cfg then holds the stored row.
  Status Upsert(const Context& ctx, model::ApiConfig& cfg) const;
  Status Delete(const Context& ctx, std::string_view provider) const;
  // test_result = result, last_tested_at = updated_at = now.
  Status UpdateTestResult(const Context& ctx, std::string_view provider, std::string_view result) const;
};

}  // namespace corvanta::repository
