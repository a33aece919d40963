#pragma once
// StatsService: the dashboard snapshot: catalogue counts and sums, the 12 newest records, and
// the host's CPU, memory and disk use with the runtime's version and thread count.
//
// The catalogue part is kept between calls together with the database's write generation it
// was read at (and its JSON text), and read again as soon as anything has been written since:
// an answer never differs from one computed from scratch, while a dashboard polled by many
// clients costs no table scan per request. Host readings are taken at most every
// kHardwareRefresh (calls in between share the last one: below that the kernel's CPU counters
// hardly move, and reading them is costly on many cores); the CPU figure covers the time since
// the previous reading (the first one: since the service was built).
//
// Owned by the service container. `catalogueMu_` guards the cached catalogue part and is held
// while it is read again, so concurrent callers share one reading; `hostMu_` guards the
// previous host reading. Every method may be called from any thread.
#include <chrono>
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
inline constexpr std::chrono::milliseconds kHardwareRefresh{200};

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
  std::string headText;  // the JSON text of the fields above, without the closing brace
};

struct Snapshot {
  std::shared_ptr<const Catalogue> Counts;
  Hardware Hw;
  Time GeneratedAt;
};
// The snapshot's JSON text: the catalogue fields, "hardware" and "generated_at".
std::string toJsonText(const Snapshot& s);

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
  Hardware recentHardware(const std::string& dataDir);

  log::Logger& log_;
  repository::Container& repo_;
  std::mutex catalogueMu_;
  std::shared_ptr<const Catalogue> cached_;  // guarded by catalogueMu_
  uint64_t cachedAt_ = 0;                    // guarded by catalogueMu_; write generation of cached_
  std::mutex hostMu_;
  CPUTimes lastCPU_;  // guarded by hostMu_
  Hardware lastHardware_;                        // guarded by hostMu_
  std::string lastDataDir_;                      // guarded by hostMu_
  std::chrono::steady_clock::time_point hwAt_;  // guarded by hostMu_; zero: none yet
};

}  // namespace corvanta::service
