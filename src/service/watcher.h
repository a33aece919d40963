#pragma once
// WatcherService: rescans a library shortly after entries appear, change, disappear or are
// renamed in its top folder, so new downloads show up before the hourly scheduled scan. Only
// the top folders of enabled libraries are watched (not their sub-folders). Changes are noted
// per library; once a library has been quiet for the quiet period (5 s), the debouncer, which
// looks every quiet period, runs one rescan for it, so a burst of writes gives one rescan.
//
// Owned by the service container. Start runs two tasks bound to the given (stop) context: the
// event loop, which reads the notifier and notes the time of each library's latest change, and
// the debouncer, which runs the due rescans one at a time. `mu_` guards the notifier pointer,
// `watched_` and `pending_`; it is never held during a scan or while libraries are listed.
// Refresh may be called from any thread at any time; calls run one after the other. The
// library routes use RefreshSoon after a create or delete, which refreshes on the watcher's
// own refresh task. Stop does not wait; the destructor stops and waits for every task.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/context.h"
#include "platform/error.h"
#include "service/library_rescan.h"
#include "service/stop_signal.h"

namespace corvanta {
namespace log {
class Logger;
}
namespace fswatch {
class Watcher;
}
namespace repository {
struct Container;
}
}  // namespace corvanta

namespace corvanta::service {

struct WatcherOptions {
  // How long a library must be without changes before its rescan; also the debouncer's tick.
  std::chrono::steady_clock::duration quietPeriod = std::chrono::seconds(5);
};

class WatcherService {
 public:
  WatcherService(log::Logger& log, repository::Container& repo, LibraryRescan scan, WatcherOptions opts = {});
  ~WatcherService();
  WatcherService(const WatcherService&) = delete;
  WatcherService& operator=(const WatcherService&) = delete;

  // Creates the notifier (its error is returned and nothing runs), refreshes the watched
  // folders ("watcher refresh failed" on error) and starts both tasks with ctx. Once only.
  Status Start(const Context& ctx);
  // Brings the watched folders in line with the enabled libraries. Folders that cannot be
  // watched are logged ("watch add failed") and tried again at the next Refresh. Only the
  // library listing's error is returned. Without a notifier nothing is added or removed.
  Status Refresh(const Context& ctx);
  // For the library routes after a create or delete: runs Refresh with a fresh context on the
  // watcher's own refresh task and returns at once; its error is discarded. Requests made
  // while a refresh runs are folded into one more run, which still sees every change.
  void RefreshSoon();
  // Closes the stop signal and the notifier; both tasks and the refresh task end. Idempotent,
  // does not wait.
  void Stop();
  // Waits until both tasks have ended (after Stop or the Start context's cancellation), and
  // the refresh task too once Stop was called.
  void Wait();

  // The folders watched now: cleaned folder path -> library ID.
  std::map<std::string, std::string> Watched() const;
  // Completed passes of the debouncer, for callers that wait until pending changes were seen.
  uint64_t DebouncePasses() const { return passes_.load(); }

 private:
  using Clock = std::chrono::steady_clock;

  // The library whose watched folder holds path (directly or above); empty if none. mu_ held.
  std::string findLibrary(const std::string& path) const;
  void eventLoop(Context ctx);
  void debounce(Context ctx);
  void refreshLoop();

  log::Logger& log_;
  repository::Container& repo_;
  const LibraryRescan scan_;
  const WatcherOptions opts_;
  StopSignal stop_;

  mutable std::mutex mu_;
  std::unique_ptr<fswatch::Watcher> watcher_;         // guarded by mu_; absent until Start succeeds
  std::map<std::string, std::string> watched_;        // guarded by mu_; folder -> library ID
  std::map<std::string, Clock::time_point> pending_;  // guarded by mu_; library ID -> latest change

  std::atomic<uint64_t> passes_{0};
  std::mutex tasksMu_;  // guards the three threads (Start, RefreshSoon, Wait)
  std::thread eventTask_;
  std::thread debounceTask_;
  std::thread refreshTask_;  // started by the first RefreshSoon

  std::mutex refreshSerialMu_;  // held by Refresh from listing to applying; taken before mu_
  std::mutex refreshMu_;        // guards the refresh task's requests
  std::condition_variable refreshCv_;
  bool refreshWanted_ = false;  // guarded by refreshMu_
  bool refreshEnded_ = false;   // guarded by refreshMu_; set by Stop
};

}  // namespace corvanta::service
