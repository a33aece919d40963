#pragma once
// EmbyDeviceRepository: signed-in Emby clients by the digest of their device token (see
// HashToken). Stateless; thread-safe.
#include <optional>
#include <string_view>
#include <vector>

#include "model/emby_device.h"
#include "platform/context.h"
#include "platform/error.h"
#include "repository/repository_base.h"

namespace corvanta::repository {

class EmbyDeviceRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  Status Create(const Context& ctx, model::EmbyDevice& device) const;
  Result<std::optional<model::EmbyDevice>> FindByHash(const Context& ctx, std::string_view hash) const;
  Status Touch(const Context& ctx, std::string_view id, const Time& at) const;
  Status DeleteByHash(const Context& ctx, std::string_view hash) const;
  // The account's devices, most recently used first.
  Result<std::vector<model::EmbyDevice>> ListByUser(const Context& ctx, std::string_view userID) const;
  // Whether the account had that device.
  Result<bool> DeleteOfUser(const Context& ctx, std::string_view userID, std::string_view id) const;
  Status DeleteByUser(const Context& ctx, std::string_view userID) const;
};

}  // namespace corvanta::repository
