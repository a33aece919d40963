#pragma once
// MediaProbeRepository: the stored probe results by path, each with the file's fingerprint
// (size, modification time) at the probe. Stateless; thread-safe.
#include <optional>
#include <string_view>

#include "model/media_probe.h"
#include "platform/context.h"
#include "platform/error.h"
#include "repository/repository_base.h"

namespace corvanta::repository {

class MediaProbeRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  Result<std::optional<model::MediaProbe>> Find(const Context& ctx, std::string_view path) const;
  // Inserts or replaces the result stored for probe.Path.
  Status Save(const Context& ctx, model::MediaProbe& probe) const;
  Status Delete(const Context& ctx, std::string_view path) const;
};

}  // namespace corvanta::repository
