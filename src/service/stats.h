#pragma once
// StatsService: the dashboard snapshot: catalogue counts and sums, the 12 newest records, and
// the host's CPU, memory and disk use with the runtime's version and thread count.
//
// The catalogue part is kept between calls together with the database's write generation it
// was read at, and read again as soon as anything has been written since: an answer never
// differs from one computed from scratch, while a dashboard polled by many clients costs no
// table scan per request. Host readings are taken on every call; the CPU figure covers the
// time since the previous reading (the first one: since the service was built).
//
// Owned by the service container. `catalogueMu_` guards the cached catalogue part and is held
// while it is read again, so concurrent callers share one reading; `cpuMu_` guards the
// previous CPU reading. Every method may be called from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/media.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "platform/time.h"

namespace corvanta::log {
class Logger;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

inline constexpr int64_t kRecentlyAddedCount = 12;

struct Hardware {
  double CPUPercent = 0;
  uint64_t MemoryUsed = 0, MemoryTotal = 0;
  uint64_t DiskUsed = 0, DiskTotal = 0;
  std::string RuntimeVersion;
  int64_t RuntimeThreads = 1;
};

// The database part of a snapshot.
struct Catalogue {
  int64_t Libraries = 0, MediaCount = 0, UsersCount = 0, TotalSizeBytes = 0, TotalSeconds = 0;
  std::vector<model::Media> RecentlyAdded;
};

struct Snapshot {
  std::shared_ptr<const Catalogue> Counts;
  Hardware Hw;
  Time GeneratedAt;
};
json::Json toJson(const Snapshot& s);

// Busy and total jiffies of all CPUs together, from /proc/stat.
struct CPUTimes {
  uint64_t busy = 0, total = 0;
};

class StatsService {
 public:
  StatsService(log::Logger& log, repository::Container& repo);

  Result<Snapshot> Compute(const Context& ctx, const std::string& dataDir);
  // Never fails: a reading that cannot be taken is 0.
  Hardware readHardware(const std::string& dataDir);

 private:
  Result<std::shared_ptr<const Catalogue>> catalogue(const Context& ctx);
  Result<std::shared_ptr<const Catalogue>> readCatalogue(const Context& ctx) const;

  log::Logger& log_;
  repository::Container& repo_;
  std::mutex catalogueMu_;
  std::shared_ptr<const Catalogue> cached_;  // guarded by catalogueMu_
  uint64_t cachedAt_ = 0;                    // guarded by catalogueMu_; write generation of cached_
  std::mutex cpuMu_;
  CPUTimes lastCPU_;  // guarded by cpuMu_
};

}  // namespace corvanta::service
