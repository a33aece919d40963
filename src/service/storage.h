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

struct ContainerStat {
  std::string Container;  // "unknown" for records without one
  int64_t Count = 0, Bytes = 0;
};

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
  Result<std::vector<ContainerStat>> containerStats(const Context& ctx) const;

 private:
  log::Logger& log_;
  repository::Container& repo_;
};

}  // namespace corvanta::service
