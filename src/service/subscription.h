#pragma once
// SubscriptionService: RSS feeds read every ten minutes (first 30 seconds after Start). Each
// item that is new, matches the subscription's title filter and carries a download link goes
// to the download queue; the identifiers handed over (guid, else link) are remembered per
// subscription in the setting "subscription.<id>.seen" (the 200 newest, "\n"-joined), so an
// item is queued once. An item the Web UI refuses as already known ("Fails.") is remembered
// too, so old items are not sent again every run. A run that queued anything publishes the
// hub event "subscription".
//
// A feed request is bounded by a time-out (30 s) and a size limit (10 MiB), so one stalled or
// endless feed cannot hold up the later runs. Two runs of the same subscription (the loop and
// a manual one) never overlap: the second waits for the first and then reads the seen list it
// wrote.
//
// Owned by the service container. `runsMu_` guards the per-subscription run locks; no lock is
// held across a call into another service except a subscription's own run lock. Every public
// method may be called from any thread; Stop is idempotent, the destructor stops and joins.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/download.h"
#include "platform/client/http_client.h"
#include "platform/context.h"
#include "platform/error.h"
#include "service/stop_signal.h"

namespace re2 {
class RE2;
}
namespace corvanta {
namespace log {
class Logger;
}
namespace repository {
struct Container;
}
}  // namespace corvanta

namespace corvanta::service {

class DownloadService;
class Hub;

// RunNow of an id that names no live subscription.
inline const Error ErrSubscriptionNotFound = Error::named("record not found");

inline constexpr size_t kSeenListLimit = 200;

// Delays, the feed limits; shortened by tests.
struct SubscriptionOptions {
  std::chrono::nanoseconds firstRunDelay = std::chrono::seconds(30);
  std::chrono::nanoseconds interval = std::chrono::minutes(10);
  std::chrono::nanoseconds fetchTimeout = std::chrono::seconds(30);
  size_t maxFeedBytes = size_t(10) << 20;
};

class SubscriptionService {
 public:
  SubscriptionService(log::Logger& log, repository::Container& repo, DownloadService& downloads, Hub& hub,
                      SubscriptionOptions opts = {});
  ~SubscriptionService();
  SubscriptionService(const SubscriptionService&) = delete;
  SubscriptionService& operator=(const SubscriptionService&) = delete;

  // Starts the run loop with ctx and returns at once. Once only.
  void Start(const Context& ctx);
  // Closes the stop signal; the loop ends at its next wait.
  void Stop();

  Status Create(const Context& ctx, model::Subscription& sub);
  // Every user's subscriptions, newest first.
  Result<std::vector<model::Subscription>> List(const Context& ctx);
  // Soft-deletes; the seen list stays. An unknown id is no error.
  Status Delete(const Context& ctx, const std::string& id);
  // Runs the subscription once, enabled or not; gives the number of items queued.
  Result<int64_t> RunNow(const Context& ctx, const std::string& id);

 private:
  void loop(Context ctx);
  void runAll(const Context& ctx);
  Result<int64_t> runOne(const Context& ctx, const model::Subscription& sub);
  Result<std::string> fetch(const Context& ctx, const std::string& url);
  // The run lock of one subscription, taken until ctx is cancelled.
  Result<std::unique_lock<std::timed_mutex>> lockRun(const Context& ctx, const std::string& id);

  log::Logger& log_;
  repository::Container& repo_;
  DownloadService& downloads_;
  Hub& hub_;
  const SubscriptionOptions opts_;
  client::HttpClient client_;  // no time-out of its own; each fetch has its own deadline
  StopSignal stop_;
  std::once_flag startOnce_;
  std::thread worker_;  // written once, inside startOnce_

  std::mutex runsMu_;
  std::map<std::string, std::shared_ptr<std::timed_mutex>> runs_;  // guarded by runsMu_
};

// No filter (nullptr) for a blank pattern or one that does not compile; otherwise the pattern
// as a case-insensitive RE2 expression.
std::unique_ptr<re2::RE2> compileFilter(std::string_view pattern);
// The pieces of a "\n"-joined list, trimmed, empty ones dropped.
std::vector<std::string> splitNonEmpty(std::string_view text);

}  // namespace corvanta::service
