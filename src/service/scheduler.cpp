/*
 * Runs the maintenance jobs, each on a thread of its own, and renders their state as JSON. Start
 * fills jobs_ and launches the workers; each waits on stopCh_ until its job is due and then calls
 * runOnce, which RunNow also uses on the caller's thread. runOnce stores the outcome under mu_,
 * where Status reads it, and publishes it to the hub. Stop only closes the channel and Wait joins
 * the threads, so shutdown needs both, in that order.
 */
#include "service/scheduler.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/log/logger.h"
#include "repository/container.h"
#include "service/ws_hub.h"

namespace corvanta::service {

// ---- status ----

namespace {

// The digits of v / 10^prec after the point, without trailing zeros and without the point
// when nothing is left; v keeps the whole part.
std::string fraction(uint64_t& v, int prec) {
  std::string digits;
  bool significant = false;
  for (int i = 0; i < prec; ++i) {
    int digit = int(v % 10);
    // Zeros are dropped only until a digit other than 0 turns up from the right: 1050 with prec 3
    // gives ".05" and leaves v at 1.
    significant = significant || digit != 0;
    if (significant) digits.insert(digits.begin(), char('0' + digit));
    v /= 10;
  }
  return significant ? "." + digits : std::string();
}

}  // namespace

std::string durationString(std::chrono::nanoseconds d) {
  const bool negative = d.count() < 0;
  // Negating as unsigned also works for the smallest 64-bit value, whose magnitude does not fit
  // the signed type.
  uint64_t u = negative ? uint64_t(0) - uint64_t(d.count()) : uint64_t(d.count());
  std::string out;
  if (u == 0) return "0s";
  if (u < 1'000'000'000) {
    // Below a second the unit follows the size: ns, then µs, then ms.
    int prec = 0;
    std::string unit = "ns";
    if (u >= 1'000'000) {
      prec = 6;
      unit = "ms";
    } else if (u >= 1'000) {
      prec = 3;
      unit = "\u00b5s";
    }
    // A separate statement, because fraction strips the digits from u and the whole part must be
    // printed afterwards. 1500000 ns becomes ".5" with u = 1, hence "1.5ms".
    std::string frac = fraction(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    std::string frac = fraction(u, 9);
    // Smaller units stay once a larger one appears: 3600 s gives "0s", then "0m0s", then "1h0m0s".
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

json::Json toJSON(const JobStatus& s) {
  json::Json j = json::Json::object();
  j["name"] = s.Name;
  j["interval"] = durationString(s.Interval);
  j["last_run"] = json::time(s.LastRun);
  // Absent when the last run succeeded or none has finished yet.
  if (!s.LastErr.empty()) j["last_err"] = s.LastErr;
  return j;
}

json::Json toJSON(const std::vector<JobStatus>& list) {
  json::Json arr = json::Json::array();
  for (const auto& s : list) arr.push_back(toJSON(s));
  return arr;
}

// ---- service ----

SchedulerService::SchedulerService(log::Logger& log, repository::Container& repo, LibraryRescan scan,
                                   JobDirCheck isJobDir, Hub* hub, std::string cacheDir, SchedulerOptions opts)
    : log_(log),
      repo_(repo),
      scan_(std::move(scan)),
      isJobDir_(std::move(isJobDir)),
      hub_(hub),
      cacheDir_(std::move(cacheDir)),
      opts_(opts) {}

SchedulerService::~SchedulerService() {
  // The workers use this object's members, so they must have ended before those are destroyed;
  // without Stop first, Wait could block for good.
  Stop();
  Wait();
}

void SchedulerService::Start(const Context& ctx) {
  std::lock_guard workers(workersMu_);
  {
    std::lock_guard lk(mu_);
    // jobs_ is not emptied by Stop, so a second Start does nothing, even after a stop.
    if (!jobs_.empty()) return;
    auto add = [this](std::string_view name, std::chrono::nanoseconds interval, auto op) {
      // Held by pointer so that a job keeps its address while the vector grows; workers and RunNow
      // use that address after mu_ is released.
      jobs_.push_back(std::make_unique<scheduledJob>(
          scheduledJob{std::string(name), interval, [this, op](const Context& c) { return (this->*op)(c); }, {}, {}}));
    };
    add(kJobLibraryScan, opts_.libraryScanInterval, &SchedulerService::jobScanLibraries);
    add(kJobTranscodeCleanup, opts_.transcodeCleanupInterval, &SchedulerService::jobCleanTranscodeCache);
    add(kJobRecyclePurge, opts_.recyclePurgeInterval, &SchedulerService::jobPurgeRecycleBin);
  }
  // Each worker gets its own copy of the context, as the caller's reference may be gone by the
  // time it runs.
  for (auto& job : jobs_) workers_.emplace_back([this, ctx, j = job.get()] { worker(ctx, *j); });
}

void SchedulerService::Stop() { stopCh_.close(); }

void SchedulerService::Wait() {
  // worker and runOnce do not take this mutex, so holding it through the joins does not block
  // them. Threads already joined are skipped, which allows a second Wait.
  std::lock_guard workers(workersMu_);
  for (auto& w : workers_)
    if (w.joinable()) w.join();
}

std::vector<JobStatus> SchedulerService::Status() const {
  std::lock_guard lk(mu_);
  std::vector<JobStatus> out;
  out.reserve(jobs_.size());
  for (const auto& j : jobs_) out.push_back({j->name, j->interval, j->lastRun, j->lastErr});
  return out;
}

corvanta::Status SchedulerService::RunNow(const Context& ctx, std::string_view name) {
  scheduledJob* job = nullptr;
  {
    std::lock_guard lk(mu_);
    for (auto& j : jobs_)
      if (j->name == name) job = j.get();
  }
  // An unknown name counts as success, and so does any name before Start.
  if (!job) return ok();
  return runOnce(ctx, *job);
}

corvanta::Status SchedulerService::runOnce(const Context& ctx, scheduledJob& job) {
  // Runs without mu_, so Status still answers during a long scan. Nothing here keeps RunNow from
  // overlapping a scheduled run of the same job.
  auto st = job.run(ctx);
  const std::string errText = st ? std::string() : st.error().message();
  {
    std::lock_guard lk(mu_);
    // The time the run ended, not when it began; both fields change under one lock so that Status
    // sees a matching pair.
    job.lastRun = Time::now();
    job.lastErr = errText;
  }
  if (hub_) hub_->Publish(std::string(topic::Scheduler), topic::schedulerRun(job.name, bool(st), errText));
  return st;
}

void SchedulerService::worker(Context ctx, scheduledJob& job) {
  const auto start = Clock::now();
  const auto firstRun = start + opts_.firstRunDelay;
  bool firstPending = true;
  // A job without a positive interval runs only the first time.
  const bool ticks = job.interval.count() > 0;
  // The maximum never falls due, so such a worker sleeps after its first run until it is stopped.
  auto nextTick = ticks ? start + job.interval : Clock::time_point::max();
  for (;;) {
    const auto due = firstPending ? std::min(firstRun, nextTick) : nextTick;
    if (!stopCh_.waitUntil(ctx, due)) return;
    // One run per wake-up, like taking one ready channel; a tick and the first-run timer due
    // together give two runs.
    const auto now = Clock::now();
    // The first run leaves nextTick alone, so a tick already past wakes the loop again at once.
    // With an interval of 10 minutes, a delay of 1 and a first run of 25, the ticks at 10 and 20
    // give one run at 26, and the next is due at 30.
    if (firstPending && firstRun <= now) {
      firstPending = false;
    } else {
      // Ticks that fell due while a run was under way collapse into this one.
      while (ticks && nextTick <= now) nextTick += job.interval;
    }
    if (auto st = runOnce(ctx, job); !st)
      log_.warn("scheduled job failed", {{"name", job.name}, {"error", st.error()}});
  }
}

// ---- jobs ----

corvanta::Status SchedulerService::jobScanLibraries(const Context& ctx) {
  auto libs = repo_.Library.List(ctx);
  if (!libs) return fail(libs.error());
  for (const auto& lib : *libs) {
    if (!lib.Enabled) continue;
    // Checked between libraries, so a cancelled context skips the remaining ones and the job
    // reports the reason.
    if (ctx.cancelled()) return fail(ctx.reason());
    if (auto st = scan_(ctx, lib.ID); !st)
      log_.warn("scheduled scan failed", {{"library", lib.ID}, {"error", st.error()}});
  }
  // Failed scans are only logged and do not stop the others; last_err therefore shows a failed
  // listing or a cancellation, not a failed library.
  return ok();
}

corvanta::Status SchedulerService::jobCleanTranscodeCache(const Context& ctx) {
  auto pruned = cleanTranscodeCache(ctx, cacheDir_, Time::now(), isJobDir_);
  if (pruned.filesRemoved || pruned.dirsRemoved)
    log_.debug("transcode cache pruned", {{"files", pruned.filesRemoved}, {"dirs", pruned.dirsRemoved}});
  return ok();
}

corvanta::Status SchedulerService::jobPurgeRecycleBin(const Context& ctx) {
  // Moves with each run: a record deleted after this moment stays until a later run finds it old
  // enough.
  const Time cutoff = Time::now().add(-std::chrono::nanoseconds(kRecycleRetention));
  auto purged = repo_.Media.PurgeDeletedBefore(ctx, cutoff);
  if (!purged) return fail(purged.error());
  if (*purged > 0) log_.info("recycle bin purged", {{"count", *purged}});
  return ok();
}

}  // namespace corvanta::service
