/*
 * Builds the dashboard snapshot from two separately cached halves: database figures, kept until
 * the write generation moves, and host readings, kept for a short interval. Compute asks catalogue
 * and then recentHardware, and each goes to its own reader only when its cache is stale. The
 * database half carries its JSON already serialized, so toJsonText only has to append the host
 * part. Each half has its own mutex, so a slow database read does not hold up callers that need
 * only host readings.
 */
#include "service/stats.h"

#include <sys/statvfs.h>

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <sstream>

#include "model/json_form.h"
#include "platform/log/logger.h"
#include "repository/container.h"

namespace corvanta::service {

namespace {

CPUTimes readCPUTimes() {
  std::ifstream in("/proc/stat");
  std::string label;
  in >> label;
  // The first line of /proc/stat sums all CPUs. A file that did not open leaves label empty and
  // ends here too, with a total of 0, which readHardware takes as no reading.
  if (label != "cpu") return {};
  // user nice system idle iowait irq softirq steal; guest time is already inside user.
  uint64_t v[8] = {};
  for (auto& x : v) in >> x;
  if (!in) return {};
  CPUTimes t;
  for (auto x : v) t.total += x;
  // Idle and iowait are the time not spent working. With user 100, system 50, idle 800, iowait 50
  // and the rest 0, total is 1000 and busy is 150.
  t.busy = t.total - v[3] - v[4];
  return t;
}

// The values of "Key:   123 kB" lines of a /proc status file, in the order of keys; 0 for a
// key that is absent.
template <size_t N>
std::array<uint64_t, N> procFields(const char* file, const std::array<std::string_view, N>& keys) {
  std::array<uint64_t, N> out{};
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    for (size_t i = 0; i < N; ++i) {
      const auto& key = keys[i];
      // The colon must follow the key directly, so a longer name that merely begins with the key
      // does not match. The size check keeps that index inside the line.
      if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
      std::istringstream rest(line.substr(key.size() + 1));
      rest >> out[i];
    }
  }
  return out;
}

// Total and available memory in KiB.
std::pair<uint64_t, uint64_t> memInfo() {
  auto v = procFields<2>("/proc/meminfo", {"MemTotal", "MemAvailable"});
  return {v[0], v[1]};
}

}  // namespace

std::string toJsonText(const Snapshot& s) {
  const Hardware& h = s.Hw;
  const json::Json rest = {{"hardware",
                            {{"cpu_percent", h.CPUPercent},
                             {"memory_used", h.MemoryUsed},
                             {"memory_total", h.MemoryTotal},
                             {"disk_used", h.DiskUsed},
                             {"disk_total", h.DiskTotal},
                             {"runtime_version", h.RuntimeVersion},
                             {"runtime_threads", h.RuntimeThreads}}},
                           {"generated_at", json::time(s.GeneratedAt)}};
  std::string tail = json::dump(rest);
  // Overwrites the opening brace, so {"hardware":...} becomes ,"hardware":... and the last brace
  // of tail closes the joined object.
  tail[0] = ',';  // continues the catalogue's object
  return s.Counts->headText + tail;
}

StatsService::StatsService(log::Logger& log, repository::Container& repo)
    : log_(log), repo_(repo), lastCPU_(readCPUTimes()) {}

Result<Snapshot> StatsService::Compute(const Context& ctx, const std::string& dataDir) {
  Snapshot s;
  s.GeneratedAt = Time::now();
  auto counts = catalogue(ctx);
  if (!counts) return fail(counts.error());
  s.Counts = std::move(*counts);
  s.Hw = recentHardware(dataDir);
  return s;
}

Result<std::shared_ptr<const Catalogue>> StatsService::catalogue(const Context& ctx) {
  std::lock_guard lk(catalogueMu_);
  // Read before the catalogue: a write committed meanwhile leaves a newer generation behind.
  const uint64_t generation = repo_.DB->writeGeneration();
  // cachedAt_ starts at 0, which could equal a real generation, so the null check is what forces
  // the first read.
  if (cached_ && cachedAt_ == generation) return cached_;
  auto fresh = readCatalogue(ctx);
  if (!fresh) return fail(fresh.error());
  // Reached only on success: a failed read leaves the former entry and its generation untouched,
  // and the next call tries again.
  cached_ = *fresh;
  cachedAt_ = generation;
  return cached_;
}

Result<std::shared_ptr<const Catalogue>> StatsService::readCatalogue(const Context& ctx) const {
  auto c = std::make_shared<Catalogue>();
  auto libs = repo_.Library.Count(ctx);
  if (!libs) return fail(libs.error());
  auto users = repo_.User.Count(ctx);
  if (!users) return fail(users.error());
  auto usage = repo_.Media.Usage(ctx, "");
  if (!usage) return fail(usage.error());
  // One call supplies both the newest records and, through Total, the media count.
  auto recent = repo_.Media.ListAll(ctx, "", 0, kRecentlyAddedCount);
  if (!recent) return fail(recent.error());
  c->Libraries = *libs;
  c->MediaCount = recent->Total;
  c->UsersCount = *users;
  c->TotalSizeBytes = usage->Bytes;
  c->TotalSeconds = usage->Seconds;
  c->RecentlyAdded = std::move(recent->Items);
  std::string text = json::dump(json::Json{{"libraries", c->Libraries},
                                           {"media_count", c->MediaCount},
                                           {"users_count", c->UsersCount},
                                           {"total_size_bytes", c->TotalSizeBytes},
                                           {"total_seconds", c->TotalSeconds},
                                           {"recently_added", model::toJson(c->RecentlyAdded)}});
  text.pop_back();  // the closing brace; the host fields follow
  c->headText = std::move(text);
  return std::shared_ptr<const Catalogue>(std::move(c));
}

Hardware StatsService::recentHardware(const std::string& dataDir) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lk(hostMu_);
    // The disk figures belong to one folder, so a different dataDir forces a new reading whatever
    // the age. With a 200 ms refresh, a call 150 ms after the last reading reuses it and one at
    // 200 ms does not.
    if (hwAt_ != std::chrono::steady_clock::time_point{} && now - hwAt_ < kHardwareRefresh && lastDataDir_ == dataDir)
      return lastHardware_;
  }
  // Must run with hostMu_ released, because readHardware locks it itself and std::mutex is not
  // recursive.
  Hardware h = readHardware(dataDir);
  std::lock_guard lk(hostMu_);
  lastHardware_ = h;
  lastDataDir_ = dataDir;
  hwAt_ = now;
  return h;
}

Hardware StatsService::readHardware(const std::string& dataDir) {
  Hardware h;
  const CPUTimes now = readCPUTimes();
  {
    std::lock_guard lk(hostMu_);
    // Both tests guard the unsigned subtractions, and the first also rules out a zero divisor;
    // otherwise the figure stays 0. From busy 150 of 1000 to busy 200 of 1200 gives 50 / 200, or
    // 25 percent.
    if (now.total > lastCPU_.total && now.busy >= lastCPU_.busy)
      h.CPUPercent = 100.0 * double(now.busy - lastCPU_.busy) / double(now.total - lastCPU_.total);
    if (now.total > 0) lastCPU_ = now;
  }
  const auto [memTotal, memAvail] = memInfo();
  if (memTotal > 0 && memAvail <= memTotal) {
    h.MemoryTotal = memTotal * 1024;
    h.MemoryUsed = (memTotal - memAvail) * 1024;
  }
  struct statvfs vfs {};
  if (::statvfs(dataDir.empty() ? "/" : dataDir.c_str(), &vfs) == 0) {
    h.DiskTotal = uint64_t(vfs.f_blocks) * vfs.f_frsize;
    // f_bfree includes the blocks reserved for root, so the reserve does not count as used.
    // f_frsize is the unit of both block counts.
    h.DiskUsed = uint64_t(vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
  }
  h.RuntimeVersion = "gcc " __VERSION__;
  h.RuntimeThreads = std::max<int64_t>(1, int64_t(procFields<1>("/proc/self/status", {"Threads"})[0]));
  return h;
}

}  // namespace corvanta::service
