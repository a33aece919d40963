#pragma once
// StorageService: how much the catalogue holds, per library (count, bytes, seconds of the
// live media) and per stored container name. Read-only; owned by the service container and
// stateless, so any thread may call it.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "repository/media_repository.h"

namespace corvanta::log {
class Logger;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

struct LibraryUsage {
  std::string LibraryID, Name, Type, Path;
  int64_t MediaCount = 0, TotalBytes = 0, TotalSeconds = 0;
};

using ContainerStat = repository::ContainerUsage;

struct Breakdown {
  int64_t TotalBytes = 0, TotalSeconds = 0;
  std::vector<LibraryUsage> ByLibrary;  // in library creation order
  std::vector<ContainerStat> ByContainer;
};
json::Json toJson(const Breakdown& b);

class StorageService {
 public:
  StorageService(log::Logger& log, repository::Container& repo);

  Result<Breakdown> Compute(const Context& ctx) const;

 private:
  log::Logger& log_;
  repository::Container& repo_;
};

}  // namespace corvanta::service
