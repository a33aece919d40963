#pragma once
// DownloadClientRepository: registered download clients. Stateless; thread-safe.
#include <optional>
#include <string_view>
#include <vector>

#include "model/download_client.h"
#include "platform/context.h"
#include "platform/error.h"
#include "repository/repository_base.h"

namespace corvanta::repository {

class DownloadClientRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  Status Create(const Context& ctx, model::DownloadClient& client) const;
  Result<std::optional<model::DownloadClient>> FindByID(const Context& ctx, std::string_view id) const;
  // Oldest first.
  Result<std::vector<model::DownloadClient>> List(const Context& ctx) const;
  Result<std::vector<model::DownloadClient>> ListEnabled(const Context& ctx) const;
  // Saves the whole record.
  Status Update(const Context& ctx, model::DownloadClient& client) const;
  Status Delete(const Context& ctx, std::string_view id) const;
  // is_default = false on every live default client.
  Status ClearDefault(const Context& ctx) const;
};

}  // namespace corvanta::repository
