/*
 * Polls RSS feeds on a background thread and hands new matching items to the download service.
 * loop decides when to run, runAll walks the enabled subscriptions and runOne handles a single
 * one; RunNow calls runOne directly on the caller's thread. A lock per subscription keeps such
 * runs from overlapping. The ids already dealt with are kept as newline-joined text in the
 * settings store, read near the start of a run and written back at its end.
 */
#include "service/subscription.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <set>

#include "platform/log/logger.h"
#include "repository/container.h"
#include "service/downloads.h"
#include "service/qbittorrent.h"
#include "service/rss_feed.h"
#include "service/scheduler.h"
#include "service/text.h"
#include "service/ws_hub.h"

namespace corvanta::service {

namespace {

std::string seenKey(const std::string& id) { return "subscription." + id + ".seen"; }

client::ClientOptions feedClientOptions() {
  client::ClientOptions o;
  // The time limit for a feed is set in fetch instead, through a context bounded by
  // opts_.fetchTimeout.
  o.timeout = std::chrono::milliseconds(0);
  return o;
}

std::string sizeText(size_t bytes) {
  // Whole multiples read better in MiB: 8388608 gives "8 MiB", while 1500000 gives "1500000
  // bytes".
  if (bytes % (size_t(1) << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

// A blank pattern gives null, which runOne takes as no filter. The (?i) prefix makes matching
// ignore case.
std::unique_ptr<re2::RE2> compileFilter(std::string_view pattern) {
  auto trimmed = trimSpace(pattern);
  if (trimmed.empty()) return nullptr;
  auto re = std::make_unique<re2::RE2>("(?i)" + std::string(trimmed), re2::RE2::Quiet);
  if (!re->ok()) return nullptr;
  return re;
}

std::vector<std::string> splitNonEmpty(std::string_view text) {
  std::vector<std::string> out;
  for (size_t start = 0; start <= text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    auto piece = trimSpace(text.substr(start, nl - start));
    if (!piece.empty()) out.emplace_back(piece);
    // Steps past the newline, or past the end after the last piece, which ends the loop. "a\n\n b
    // " yields "a" and "b".
    start = nl + 1;
  }
  return out;
}

SubscriptionService::SubscriptionService(log::Logger& log, repository::Container& repo, DownloadService& downloads,
                                         Hub& hub, SubscriptionOptions opts)
    : log_(log), repo_(repo), downloads_(downloads), hub_(hub), opts_(opts), client_(feedClientOptions()) {}

SubscriptionService::~SubscriptionService() {
  Stop();
  // Destroying a joinable std::thread terminates the process. Stop only closes the signal, so this
  // waits for a run already under way.
  if (worker_.joinable()) worker_.join();
}

void SubscriptionService::Start(const Context& ctx) {
  // Only the first Start creates the thread. ctx is captured by copy, so the loop does not depend
  // on the caller's object staying alive.
  std::call_once(startOnce_, [&] { worker_ = std::thread([this, ctx] { loop(ctx); }); });
}

void SubscriptionService::Stop() { stop_.close(); }

Status SubscriptionService::Create(const Context& ctx, model::Subscription& sub) {
  if (sub.Name.empty() || sub.FeedURL.empty()) return fail("name and feed_url required");
  return repo_.Subscription.Create(ctx, sub);
}

Result<std::vector<model::Subscription>> SubscriptionService::List(const Context& ctx) {
  return repo_.Subscription.List(ctx);
}

Status SubscriptionService::Delete(const Context& ctx, const std::string& id) {
  return repo_.Subscription.Delete(ctx, id);
}

Result<int64_t> SubscriptionService::RunNow(const Context& ctx, const std::string& id) {
  auto sub = repo_.Subscription.FindByID(ctx, id);
  if (!sub) return fail(sub.error());
  if (!*sub) return fail(ErrSubscriptionNotFound);
  // Enabled is not checked here, so a disabled subscription can still be run by hand.
  return runOne(ctx, **sub);
}

void SubscriptionService::loop(Context ctx) {
  const auto start = StopSignal::Clock::now();
  const auto firstRun = start + opts_.firstRunDelay;
  bool firstPending = true;
  auto nextTick = start + opts_.interval;
  for (;;) {
    // With a first-run delay of 10 s and an interval of 60 s, short runs begin at 10, 60 and 120
    // s: the early run does not shift the regular ticks.
    if (!stop_.waitUntil(ctx, firstPending ? std::min(firstRun, nextTick) : nextTick)) return;
    const auto now = StopSignal::Clock::now();
    if (firstPending && firstRun <= now) {
      firstPending = false;
    } else {
      // Ticks that fell due while a run was under way collapse into this one.
      while (nextTick <= now) nextTick += opts_.interval;
    }
    runAll(ctx);
  }
}

void SubscriptionService::runAll(const Context& ctx) {
  auto subs = repo_.Subscription.List(ctx);
  if (!subs) {
    log_.warn("subscription list failed", {{"error", subs.error()}});
    return;
  }
  for (const auto& sub : *subs) {
    if (!sub.Enabled) continue;
    if (ctx.cancelled()) return;
    auto queued = runOne(ctx, sub);
    if (!queued)
      log_.warn("subscription run failed", {{"name", sub.Name}, {"error", queued.error()}});
    else if (*queued > 0)
      log_.info("subscription queued items", {{"name", sub.Name}, {"count", *queued}});
  }
}

Result<std::unique_lock<std::timed_mutex>> SubscriptionService::lockRun(const Context& ctx, const std::string& id) {
  std::shared_ptr<std::timed_mutex> mu;
  {
    // Held only for the map lookup, so waiting for one subscription's run does not block the
    // others.
    std::lock_guard lk(runsMu_);
    auto& slot = runs_[id];
    if (!slot) slot = std::make_shared<std::timed_mutex>();
    mu = slot;
  }
  std::unique_lock<std::timed_mutex> lock(*mu, std::defer_lock);
  // Waits in slices of 50 ms, because a blocked mutex would not notice that ctx was cancelled.
  while (!lock.try_lock_for(std::chrono::milliseconds(50)))
    if (ctx.cancelled()) return fail(ctx.reason());
  // The lock object keeps a reference into *mu; the map keeps mu alive (entries stay).
  return lock;
}

Result<std::string> SubscriptionService::fetch(const Context& ctx, const std::string& url) {
  const Context bounded = Context::withTimeout(ctx, opts_.fetchTimeout);
  client::Request req;
  req.url = url;
  req.headers = {{"User-Agent", "Corvanta/0.1"}};
  req.maxBodyBytes = opts_.maxFeedBytes;
  auto resp = client_.Do(bounded, req);
  if (!resp) {
    // Shutdown cancels the parent; only our own deadline is a time-out of the feed.
    if (is(resp.error(), client::ErrTimeout) && !ctx.cancelled())
      return fail(fmt::format("rss {}: timed out after {}", url, durationString(opts_.fetchTimeout)));
    if (is(resp.error(), client::ErrBodyTooLarge))
      return fail(fmt::format("rss {}: feed larger than {}", url, sizeText(opts_.maxFeedBytes)));
    return fail(resp.error());
  }
  if (resp->status >= 400) return fail(fmt::format("rss {}: {}", url, resp->status));
  return std::move(resp->body);
}

Result<int64_t> SubscriptionService::runOne(const Context& ctx, const model::Subscription& sub) {
  // Held until the function returns, covering both the read and the write of the seen list.
  // Without it two runs could load the same list and queue the same item twice.
  auto runLock = lockRun(ctx, sub.ID);
  if (!runLock) return fail(runLock.error());
  auto body = fetch(ctx, sub.FeedURL);
  if (!body) return fail(body.error());
  auto items = parseRSS(*body);
  if (!items) return fail(items.error());

  const auto filter = compileFilter(sub.Filter);
  auto stored = repo_.Setting.Get(ctx, seenKey(sub.ID));
  std::vector<std::string> seen = splitNonEmpty(stored ? *stored : "");
  // The set serves lookups, while the vector keeps the order that trimming relies on.
  const std::set<std::string, std::less<>> known(seen.begin(), seen.end());

  int64_t queued = 0;
  for (const auto& item : *items) {
    const std::string& id = item.GUID.empty() ? item.Link : item.GUID;
    if (known.count(id)) continue;
    // Items the filter turns down are not remembered, so a later change of the filter can still
    // pick them up.
    if (filter && !re2::RE2::PartialMatch(item.Title, *filter)) continue;
    const std::string& link = item.EnclosureURL.empty() ? item.Link : item.EnclosureURL;
    if (link.empty()) continue;
    auto task = downloads_.AddDownload(ctx, sub.UserID, link, "");
    // An id not added to seen after a failure is tried again by the next run that finds it in the
    // feed.
    if (!task) {
      log_.warn("subscription enqueue failed", {{"title", item.Title}, {"error", task.error()}});
      // The Web UI already holds it: remember it, or it is offered again every run.
      if (is(task.error(), ErrQBitAddRefused) && !id.empty()) seen.push_back(id);
      continue;
    }
    if (!id.empty()) seen.push_back(id);
    ++queued;
  }

  // New ids are appended, so the oldest are at the front: a list 3 over the limit loses its first
  // 3.
  if (seen.size() > kSeenListLimit) seen.erase(seen.begin(), seen.end() - kSeenListLimit);
  std::string joined;
  for (const auto& s : seen) joined += (joined.empty() ? "" : "\n") + s;
  (void)repo_.Setting.Set(ctx, seenKey(sub.ID), joined);
  (void)repo_.Subscription.SetLastRunAt(ctx, sub.ID, Time::now());
  if (queued > 0) hub_.Publish(std::string(topic::Subscription), topic::subscriptionRun(sub.ID, sub.Name, queued));
  return queued;
}

}  // namespace corvanta::service
