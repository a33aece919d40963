#include "service/watcher.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/fswatch/watcher.h"
#include "platform/log/logger.h"
#include "repository/container.h"

namespace corvanta::service {

namespace {

// The form the notifier reports paths in: lexically clean, no trailing separator.
std::string cleanFolder(const std::string& path) {
  std::string s = std::filesystem::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Create, write, remove and rename count; attribute changes alone (chmod, touch) do not, nor
// the close after a write, which always follows a write that counted.
bool isContentChange(fswatch::EventKind kind) {
  switch (kind) {
    case fswatch::EventKind::created:
    case fswatch::EventKind::modified:
    case fswatch::EventKind::deleted:
    case fswatch::EventKind::movedFrom:
    case fswatch::EventKind::movedTo:
      return true;
    case fswatch::EventKind::attrib:
    case fswatch::EventKind::closedWrite:
      return false;
  }
  return false;
}

// The quiet period is also the debouncer's tick, which must move on.
WatcherOptions positive(WatcherOptions opts) {
  opts.quietPeriod = std::max<std::chrono::steady_clock::duration>(opts.quietPeriod, std::chrono::milliseconds(1));
  return opts;
}

}  // namespace

WatcherService::WatcherService(log::Logger& log, repository::Container& repo, LibraryRescan scan, WatcherOptions opts)
    : log_(log), repo_(repo), scan_(std::move(scan)), opts_(positive(opts)) {}

WatcherService::~WatcherService() {
  Stop();
  Wait();
}

Status WatcherService::Start(const Context& ctx) {
  std::lock_guard tasks(tasksMu_);
  if (eventTask_.joinable() || debounceTask_.joinable()) return ok();
  {
    auto created = fswatch::Watcher::create();
    if (!created) return fail(created.error());
    std::lock_guard lk(mu_);
    watcher_ = std::move(*created);
    if (stop_.closed()) watcher_->close();
  }
  if (auto st = Refresh(ctx); !st) log_.warn("watcher refresh failed", {{"error", st.error()}});
  eventTask_ = std::thread([this, ctx] { eventLoop(ctx); });
  debounceTask_ = std::thread([this, ctx] { debounce(ctx); });
  return ok();
}

Status WatcherService::Refresh(const Context& ctx) {
  // One refresh at a time, so an older listing is never applied over a newer one.
  std::lock_guard serial(refreshSerialMu_);
  auto libs = repo_.Library.List(ctx);
  if (!libs) return fail(libs.error());

  std::map<std::string, std::string> wanted;
  for (const auto& lib : *libs)
    if (lib.Enabled && !lib.Path.empty()) wanted[cleanFolder(lib.Path)] = lib.ID;  // a later library wins

  std::lock_guard lk(mu_);
  if (!watcher_) return ok();
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    (void)watcher_->remove(it->first);  // a folder that vanished has lost its watch already
    it = watched_.erase(it);
  }
  for (const auto& [path, id] : wanted) {
    if (auto it = watched_.find(path); it != watched_.end()) {
      it->second = id;  // the folder may have passed to another library of the same path
      continue;
    }
    if (auto st = watcher_->add(path); !st) {
      log_.warn("watch add failed", {{"path", path}, {"error", st.error()}});
      continue;
    }
    watched_[path] = id;
  }
  return ok();
}

void WatcherService::RefreshSoon() {
  {
    std::lock_guard lk(refreshMu_);
    if (refreshEnded_) return;
    refreshWanted_ = true;
  }
  refreshCv_.notify_one();
  std::lock_guard tasks(tasksMu_);
  if (!refreshTask_.joinable()) refreshTask_ = std::thread([this] { refreshLoop(); });
}

void WatcherService::refreshLoop() {
  std::unique_lock lk(refreshMu_);
  for (;;) {
    refreshCv_.wait(lk, [&] { return refreshWanted_ || refreshEnded_; });
    if (refreshEnded_) return;
    refreshWanted_ = false;
    lk.unlock();
    (void)Refresh(Context::background());
    lk.lock();
  }
}

void WatcherService::Stop() {
  stop_.close();
  {
    std::lock_guard lk(refreshMu_);
    refreshEnded_ = true;
  }
  refreshCv_.notify_all();
  std::lock_guard lk(mu_);
  if (watcher_) watcher_->close();
}

void WatcherService::Wait() {
  std::lock_guard tasks(tasksMu_);
  if (eventTask_.joinable()) eventTask_.join();
  if (debounceTask_.joinable()) debounceTask_.join();
  bool refreshEnded = false;
  {
    std::lock_guard lk(refreshMu_);
    refreshEnded = refreshEnded_;
  }
  // Only Stop ends the refresh task; the destructor stops before it waits.
  if (refreshEnded && refreshTask_.joinable()) refreshTask_.join();
}

std::map<std::string, std::string> WatcherService::Watched() const {
  std::lock_guard lk(mu_);
  return watched_;
}

std::string WatcherService::findLibrary(const std::string& path) const {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  for (;;) {
    if (auto it = watched_.find(dir.string()); it != watched_.end()) return it->second;
    auto parent = dir.parent_path();
    if (parent == dir) return {};
    dir = std::move(parent);
  }
}

void WatcherService::eventLoop(Context ctx) {
  fswatch::Watcher* watcher = nullptr;
  {
    std::lock_guard lk(mu_);
    watcher = watcher_.get();
  }
  if (!watcher) return;
  while (!stop_.closed()) {
    auto ev = watcher->next(ctx);
    if (!ev) {
      const Error& err = ev.error();
      if (is(err, fswatch::ErrWatcherClosed) || is(err, fswatch::ErrWatchCancelled)) return;
      log_.warn("watcher error", {{"error", err}});
      // A read failure that repeats must not spin; overflow is a one-off.
      if (!is(err, fswatch::ErrEventOverflow) && !ctx.sleepFor(std::chrono::milliseconds(100))) return;
      continue;
    }
    if (!isContentChange(ev->kind)) continue;
    std::lock_guard lk(mu_);
    if (auto id = findLibrary(ev->path); !id.empty()) pending_[id] = Clock::now();
  }
}

void WatcherService::debounce(Context ctx) {
  auto next = Clock::now() + opts_.quietPeriod;
  while (stop_.waitUntil(ctx, next)) {
    std::vector<std::string> due;
    {
      std::lock_guard lk(mu_);
      const auto now = Clock::now();
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (now - it->second >= opts_.quietPeriod) {
          due.push_back(it->first);
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& id : due) {
      if (stop_.closed() || ctx.cancelled()) return;
      log_.info("watcher triggered rescan", {{"library_id", id}});
      if (auto st = scan_(ctx, id); !st) log_.warn("watcher rescan failed", {{"error", st.error()}});
    }
    ++passes_;
    // Like a ticker: ticks that fell due during the rescans are dropped.
    const auto now = Clock::now();
    while (next <= now) next += opts_.quietPeriod;
  }
}

}  // namespace corvanta::service
