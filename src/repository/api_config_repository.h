#pragma once
// The two repositories over api_configs. ApiConfigRepository: provider configurations (record
// ApiConfig; no soft deletion, so rows the admin key store soft-deleted stay visible here).
// APIConfigRepository: the admin key store (record APIConfig; live rows only). Stateless;
// thread-safe.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/value.h"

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

class APIConfigRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  // The first live row whose provider equals the argument exactly; none when absent.
  Result<std::optional<model::APIConfig>> FindByProvider(const Context& ctx, std::string_view provider) const;
  // Live rows by provider, ascending.
  Result<std::vector<model::APIConfig>> List(const Context& ctx) const;
  Status Create(const Context& ctx, model::APIConfig& cfg) const;
  // Sets the named columns (and updated_at) on the live row with that id.
  Status Update(const Context& ctx, std::string_view id,
                std::vector<std::pair<std::string, database::Value>> columns) const;
};

}  // namespace corvanta::repository
