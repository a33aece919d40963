#pragma once
// EmbyDeviceRepository: signed-in Emby clients by the digest of their device token (see
// HashToken). Stateless; thread-safe.
#include <optional>
#include <string_view>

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
};

}  // namespace corvanta::repository
