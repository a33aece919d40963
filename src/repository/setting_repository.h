#pragma once
// SettingRepository: the runtime key/value settings. Stateless; thread-safe.
#include <string>
#include <string_view>
#include <vector>

#include "model/setting.h"
#include "platform/context.h"
#include "platform/error.h"
#include "repository/repository_base.h"

namespace corvanta::repository {

class SettingRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  // The stored value; "" (and no error) when the key has no row.
  Result<std::string> Get(const Context& ctx, std::string_view key) const;
  // Creates the row or replaces its value; updated_at = now.
  Status Set(const Context& ctx, std::string_view key, std::string_view value) const;
  // Storage order.
  Result<std::vector<model::Setting>> All(const Context& ctx) const;
};

}  // namespace corvanta::repository
