#include "service/stats.h"

#include <sys/statvfs.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "model/json_form.h"
#include "model/library.h"
#include "model/user.h"
#include "platform/log/logger.h"
#include "repository/container.h"
#include "repository/record_store.h"

namespace corvanta::service {

namespace {

CPUTimes readCPUTimes() {
  std::ifstream in("/proc/stat");
  std::string label;
  in >> label;
  if (label != "cpu") return {};
  // user nice system idle iowait irq softirq steal; guest time is already inside user.
  uint64_t v[8] = {};
  for (auto& x : v) in >> x;
  if (!in) return {};
  CPUTimes t;
  for (auto x : v) t.total += x;
  t.busy = t.total - v[3] - v[4];
  return t;
}

// The value of a "Key:   123 kB" line of a /proc status file; 0 when absent.
uint64_t procField(const char* file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    std::istringstream rest(line.substr(key.size() + 1));
    uint64_t v = 0;
    rest >> v;
    return v;
  }
  return 0;
}

}  // namespace

json::Json toJson(const Snapshot& s) {
  const Catalogue& c = *s.Counts;
  const Hardware& h = s.Hw;
  return {{"libraries", c.Libraries},
          {"media_count", c.MediaCount},
          {"users_count", c.UsersCount},
          {"total_size_bytes", c.TotalSizeBytes},
          {"total_seconds", c.TotalSeconds},
          {"recently_added", model::toJson(c.RecentlyAdded)},
          {"hardware",
           {{"cpu_percent", h.CPUPercent},
            {"memory_used", h.MemoryUsed},
            {"memory_total", h.MemoryTotal},
            {"disk_used", h.DiskUsed},
            {"disk_total", h.DiskTotal},
            {"runtime_version", h.RuntimeVersion},
            {"runtime_threads", h.RuntimeThreads}}},
          {"generated_at", json::time(s.GeneratedAt)}};
}

StatsService::StatsService(log::Logger& log, repository::Container& repo)
    : log_(log), repo_(repo), lastCPU_(readCPUTimes()) {}

Result<Snapshot> StatsService::Compute(const Context& ctx, const std::string& dataDir) {
  Snapshot s;
  s.GeneratedAt = Time::now();
  auto counts = catalogue(ctx);
  if (!counts) return fail(counts.error());
  s.Counts = std::move(*counts);
  s.Hw = readHardware(dataDir);
  return s;
}

Result<std::shared_ptr<const Catalogue>> StatsService::catalogue(const Context& ctx) {
  std::lock_guard lk(catalogueMu_);
  // Read before the catalogue: a write committed meanwhile leaves a newer generation behind.
  const uint64_t generation = repo_.DB->writeGeneration();
  if (cached_ && cachedAt_ == generation) return cached_;
  auto fresh = readCatalogue(ctx);
  if (!fresh) return fail(fresh.error());
  cached_ = *fresh;
  cachedAt_ = generation;
  return cached_;
}

Result<std::shared_ptr<const Catalogue>> StatsService::readCatalogue(const Context& ctx) const {
  auto c = std::make_shared<Catalogue>();
  auto& db = *repo_.DB;
  auto libs = repository::countWhere<model::Library>(db, ctx, {});
  if (!libs) return fail(libs.error());
  auto media = repository::countWhere<model::Media>(db, ctx, {});
  if (!media) return fail(media.error());
  auto users = repository::countWhere<model::User>(db, ctx, {});
  if (!users) return fail(users.error());
  auto sums = db.query(ctx,
                       "SELECT COALESCE(SUM(size_bytes),0) as size, COALESCE(SUM(duration_sec),0) as seconds "
                       "FROM media WHERE deleted_at IS NULL",
                       {}, [&](const database::Row& row) {
                         c->TotalSizeBytes = row.int64(0);
                         c->TotalSeconds = row.int64(1);
                       });
  if (!sums) return fail(sums.error());
  auto recent = repository::listWhere<model::Media>(db, ctx, {},
                                                   {.orderBy = "`created_at` DESC", .limit = kRecentlyAddedCount});
  if (!recent) return fail(recent.error());
  c->Libraries = *libs;
  c->MediaCount = *media;
  c->UsersCount = *users;
  c->RecentlyAdded = std::move(*recent);
  return std::shared_ptr<const Catalogue>(std::move(c));
}

Hardware StatsService::readHardware(const std::string& dataDir) {
  Hardware h;
  const CPUTimes now = readCPUTimes();
  {
    std::lock_guard lk(cpuMu_);
    if (now.total > lastCPU_.total && now.busy >= lastCPU_.busy)
      h.CPUPercent = 100.0 * double(now.busy - lastCPU_.busy) / double(now.total - lastCPU_.total);
    if (now.total > 0) lastCPU_ = now;
  }
  const uint64_t memTotal = procField("/proc/meminfo", "MemTotal"), memAvail = procField("/proc/meminfo", "MemAvailable");
  if (memTotal > 0 && memAvail <= memTotal) {
    h.MemoryTotal = memTotal * 1024;
    h.MemoryUsed = (memTotal - memAvail) * 1024;
  }
  struct statvfs vfs {};
  if (::statvfs(dataDir.empty() ? "/" : dataDir.c_str(), &vfs) == 0) {
    h.DiskTotal = uint64_t(vfs.f_blocks) * vfs.f_frsize;
    h.DiskUsed = uint64_t(vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
  }
  h.RuntimeVersion = "gcc " __VERSION__;
  h.RuntimeThreads = std::max<int64_t>(1, int64_t(procField("/proc/self/status", "Threads")));
  return h;
}

}  // namespace corvanta::service
