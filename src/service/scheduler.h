#pragma once
// SchedulerService: three fixed maintenance jobs, each run by its own worker at a fixed
// interval (first 15 s after Start): "library_scan" every hour rescans the enabled libraries,
// "transcode_cleanup" every day prunes the HLS output tree of the cache directory,
// "recycle_purge" every day deletes media rows that have been in the recycle bin for 30 days.
// Jobs can also be run at once by name (RunNow, on the caller's thread). Every finished run is
// recorded in the job's status and announced on the hub as a "scheduler" event.
//
// Owned by the service container. `mu_` guards the job list and every job's lastRun/lastErr;
// it is never held while a job runs. Nothing serialises two runs of the same job: a manual run
// may overlap a periodic one (scans may overlap, the clean-up ignores files that vanished, the
// purge deletes nothing twice). Every public method may be called from any thread; Stop is
// idempotent and does not wait, the destructor stops and waits for the workers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "platform/time.h"
#include "service/cache_cleanup.h"
#include "service/library_rescan.h"
#include "service/stop_signal.h"

namespace corvanta {
namespace log {
class Logger;
}
namespace repository {
struct Container;
}
}  // namespace corvanta

namespace corvanta::service {

class Hub;

// The public view of one job.
struct JobStatus {
  std::string Name;
  std::chrono::nanoseconds Interval{0};
  Time LastRun;         // when the last run ended; zero before the first
  std::string LastErr;  // the last run's error text; empty when it succeeded
};

// {"name", "interval" ("1h0m0s"), "last_run" (RFC 3339, zero time before the first run),
// "last_err" (left out when empty)}
json::Json toJSON(const JobStatus& s);
json::Json toJSON(const std::vector<JobStatus>& list);

// A duration in hours, minutes and seconds with unit letters: 1h0m0s, 24h0m0s, 1m30s, 1.5s;
// below a second in ms, µs or ns (250ms); zero is 0s.
std::string durationString(std::chrono::nanoseconds d);

inline constexpr std::string_view kJobLibraryScan = "library_scan";
inline constexpr std::string_view kJobTranscodeCleanup = "transcode_cleanup";
inline constexpr std::string_view kJobRecyclePurge = "recycle_purge";
inline constexpr std::chrono::hours kRecycleRetention{24 * 30};

// Delays and intervals of the jobs; shortened by tests.
struct SchedulerOptions {
  std::chrono::nanoseconds firstRunDelay = std::chrono::seconds(15);
  std::chrono::nanoseconds libraryScanInterval = std::chrono::hours(1);
  std::chrono::nanoseconds transcodeCleanupInterval = std::chrono::hours(24);
  std::chrono::nanoseconds recyclePurgeInterval = std::chrono::hours(24);
};

class SchedulerService {
 public:
  // isJobDir is the transcoder's answer to "is this the folder of a running job"; hub may be
  // null (no events).
  SchedulerService(log::Logger& log, repository::Container& repo, LibraryRescan scan, JobDirCheck isJobDir, Hub* hub,
                   std::string cacheDir, SchedulerOptions opts = {});
  ~SchedulerService();
  SchedulerService(const SchedulerService&) = delete;
  SchedulerService& operator=(const SchedulerService&) = delete;

  // Builds the three jobs and starts one worker per job with ctx; returns at once. Once only.
  void Start(const Context& ctx);
  // Closes the stop signal; every worker ends at its next wait. Idempotent.
  void Stop();
  // Waits for the workers to end (after Stop or the cancellation of the Start context).
  void Wait();

  // One entry per job in job order; empty before Start.
  std::vector<JobStatus> Status() const;
  // Runs the job of that exact name on the calling thread and gives its error; an unknown
  // name (or any name before Start) does nothing and gives no error.
  corvanta::Status RunNow(const Context& ctx, std::string_view name);

 private:
  using Clock = std::chrono::steady_clock;
  struct scheduledJob {
    std::string name;
    std::chrono::nanoseconds interval;
    std::function<corvanta::Status(const Context&)> run;
    Time lastRun;         // guarded by mu_
    std::string lastErr;  // guarded by mu_
  };

  corvanta::Status runOnce(const Context& ctx, scheduledJob& job);
  void worker(Context ctx, scheduledJob& job);

  corvanta::Status jobScanLibraries(const Context& ctx);
  corvanta::Status jobCleanTranscodeCache(const Context& ctx);
  corvanta::Status jobPurgeRecycleBin(const Context& ctx);

  log::Logger& log_;
  repository::Container& repo_;
  const LibraryRescan scan_;
  const JobDirCheck isJobDir_;
  Hub* const hub_;
  const std::string cacheDir_;
  const SchedulerOptions opts_;
  StopSignal stopCh_;

  mutable std::mutex mu_;
  // Built once by Start and never changed afterwards, so a job found under mu_ may be run
  // without it.
  std::vector<std::unique_ptr<scheduledJob>> jobs_;  // guarded by mu_

  std::mutex workersMu_;  // guards workers_ (Start, Wait)
  std::vector<std::thread> workers_;
};

}  // namespace corvanta::service
