#pragma once
// LibraryRepository: registered library folders. Deleting a library does not touch its
// media. Stateless; thread-safe.
#include <optional>
#include <string_view>
#include <vector>

#include "model/library.h"
#include "platform/context.h"
#include "platform/error.h"
#include "repository/repository_base.h"

namespace corvanta::repository {

class LibraryRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  Status Create(const Context& ctx, model::Library& library) const;
  // Oldest first.
  Result<std::vector<model::Library>> List(const Context& ctx) const;
  Result<std::optional<model::Library>> FindByID(const Context& ctx, std::string_view id) const;
  Status Delete(const Context& ctx, std::string_view id) const;
  // Live libraries.
  Result<int64_t> Count(const Context& ctx) const;
};

}  // namespace corvanta::repository
