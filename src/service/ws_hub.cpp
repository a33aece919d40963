/*
 * Carries progress events from producers to WebSocket clients in two hops. Publish queues an event
 * in `in_`; the thread inside Run takes it out and offers it to the queue of each subscriber that
 * wants its topic. From there pumpWebSocket pops it on the connection's own thread, or the sink
 * set by attachWebSocket sends it from the dispatching thread. The payload travels as a shared
 * pointer and becomes text only at the connection, once per receiver. Stop is final: nothing
 * reopens the subscriber table afterwards.
 */
#include "service/ws_hub.h"

#include <nlohmann/json.hpp>

#include "platform/context.h"
#include "platform/http/ctx.h"
#include "platform/log/logger.h"

namespace corvanta::service {

json::Json toJSON(const Event& ev) {
  json::Json j = json::Json::object();
  j["topic"] = ev.Topic;
  // The dereference copies the payload, since the shared original is const and other receivers may
  // still need it. The key is written even without a payload.
  j["payload"] = ev.Payload ? *ev.Payload : json::Json();
  return j;
}

std::string encodeEvent(const Event& ev) { return json::dump(toJSON(ev)); }

// ---- topic payloads (keys in sorted order) ----

namespace topic {

json::Json scanProgress(std::string_view libraryID, std::string_view path, int64_t visited, int64_t added,
                        int64_t probed) {
  // A list made only of pairs that start with a string becomes a JSON object, not an array. A new
  // field goes in at its alphabetical place.
  return {{"added", added}, {"library_id", libraryID}, {"path", path}, {"probed", probed}, {"visited", visited}};
}

json::Json scanFinished(std::string_view libraryID, int64_t visited, int64_t added, int64_t probed) {
  // `finished` is absent from scanProgress, so a client can tell the closing event from a progress
  // one.
  return {{"added", added}, {"finished", true}, {"library_id", libraryID}, {"probed", probed}, {"visited", visited}};
}

json::Json scrapeMatched(std::string_view mediaID, std::string_view title, int64_t tmdbID, int64_t bangumiID) {
  return {{"bangumi_id", bangumiID}, {"media_id", mediaID}, {"title", title}, {"tmdb_id", tmdbID}};
}

json::Json scrapeFinished(std::string_view libraryID, int64_t matched, int64_t failed) {
  return {{"failed", failed}, {"finished", true}, {"library_id", libraryID}, {"matched", matched}};
}

json::Json transcodeStarted(std::string_view mediaID, std::string_view encoder) {
  return {{"encoder", encoder}, {"media_id", mediaID}, {"status", "started"}};
}

json::Json transcodeStopped(std::string_view mediaID, double durationSeconds) {
  return {{"duration", durationSeconds}, {"media_id", mediaID}, {"status", "stopped"}};
}

json::Json download(json::Json torrents) {
  json::Json j = json::Json::object();
  j["torrents"] = std::move(torrents);
  return j;
}

json::Json duplicateProgress(int64_t hashed, int64_t total, std::string_view current) {
  return {{"current", current}, {"hashed", hashed}, {"total", total}};
}

json::Json duplicateFinished(int64_t groups, int64_t marked) {
  return {{"finished", true}, {"groups", groups}, {"marked", marked}};
}

json::Json schedulerRun(std::string_view name, bool ok, std::string_view error) {
  // `error` is written whatever `ok` says, so readers find the key in both cases.
  return {{"error", error}, {"name", name}, {"ok", ok}};
}

json::Json subscriptionRun(std::string_view id, std::string_view name, int64_t queued) {
  return {{"id", id}, {"name", name}, {"queued", queued}};
}

}  // namespace topic

// ---- Subscriber ----

Subscriber::Subscriber(std::string id, const std::vector<std::string>& topics)
    : ID(std::move(id)), Out(kOutCapacity), topics_(topics.begin(), topics.end()) {}

// The set compares with std::less<>, so the view is looked up without building a string.
bool Subscriber::wants(std::string_view topic) const { return topics_.empty() || topics_.contains(topic); }

// ---- Hub ----

Hub::Hub(log::Logger& log) : log_(log) {}

Hub::~Hub() { Stop(); }

void Hub::Publish(std::string topic, json::Json payload) {
  // Built before the lock is taken, so producers hold inMu_ only for the push.
  Event ev{std::move(topic), std::make_shared<const json::Json>(std::move(payload))};
  {
    std::lock_guard lk(inMu_);
    // With 256 events waiting, the next one is dropped. `ev` is moved from only on this branch, so
    // the warning below can still read its topic.
    if (in_.size() < kInCapacity) {
      in_.push_back(std::move(ev));
      inCv_.notify_one();
      return;
    }
  }
  log_.warn("ws hub overflow, dropping event", {{"topic", ev.Topic}});
}

std::shared_ptr<Subscriber> Hub::Subscribe(const std::string& id, const std::vector<std::string>& topics) {
  auto sub = std::make_shared<Subscriber>(id, topics);
  std::unique_lock lk(mu_);
  if (closed_) {
    // The table is gone: hand back a subscriber that its reader sees closed at once.
    sub->Out.close();
    return sub;
  }
  // try_emplace does not overwrite: for an ID in use, `it` points at the older entry, whose queue
  // is closed before the new pointer replaces it.
  auto [it, inserted] = subs_.try_emplace(id, sub);
  if (!inserted) {
    it->second->Out.close();
    it->second = sub;
  }
  return sub;
}

void Hub::Unsubscribe(const std::string& id) {
  std::unique_lock lk(mu_);
  auto it = subs_.find(id);
  if (it == subs_.end()) return;
  // Closing runs a sink's `closed` callback on this thread with mu_ held, so that callback must
  // not take the hub's lock itself.
  it->second->Out.close();
  subs_.erase(it);
}

void Hub::Run() {
  for (;;) {
    Event ev;
    {
      std::unique_lock lk(inMu_);
      inCv_.wait(lk, [&] { return stop_ || !in_.empty(); });
      // Stop wins over waiting events: whatever is still in `in_` is not delivered.
      if (stop_) return;
      ev = std::move(in_.front());
      in_.pop_front();
    }
    // Called with inMu_ released, so producers can go on publishing while subscribers are served.
    fanout(ev);
  }
}

void Hub::fanout(const Event& ev) {
  std::shared_lock lk(mu_);
  for (auto& [id, sub] : subs_) {
    // A full queue loses this event alone, silently: one slow client must not slow the rest.
    if (sub->wants(ev.Topic)) sub->Out.tryPush(ev);
  }
}

void Hub::Start() {
  loop_.start(
      [this] {
        std::lock_guard in(inMu_);
        return stop_;
      },
      [this] { Run(); });
}

void Hub::Stop() {
  {
    std::unique_lock lk(mu_);
    if (!closed_) {
      closed_ = true;
      {
        std::lock_guard in(inMu_);
        // Set under inMu_, so Run cannot test its condition, miss the notify and then sleep for
        // good.
        stop_ = true;
      }
      inCv_.notify_all();
      for (auto& [id, sub] : subs_) sub->Out.close();
      subs_.clear();
    }
  }
  // Joined after mu_ is released: the loop may be waiting for mu_ in fanout, and holding it here
  // would deadlock.
  loop_.join();
}

size_t Hub::subscriberCount() const {
  std::shared_lock lk(mu_);
  return subs_.size();
}

// ---- WebSocket connection pump ----

void pumpWebSocket(const Context& ctx, http::WebSocket& ws, Hub& hub, const std::string& subscriberID,
                   std::chrono::steady_clock::duration pingInterval) {
  using Clock = std::chrono::steady_clock;
  auto sub = hub.Subscribe(subscriberID, {});

  // Clients are not expected to send anything; reading keeps control frames flowing and
  // notices the peer closing. The connection is closed once reading fails.
  std::thread reader([&ws] {
    while (ws.read()) {
    }
    ws.close();
  });

  std::stop_source wake;
  {
    // Cancelling ctx has to wake a blocked pop. The hook's copy of `wake` shares its stop state,
    // so the request reaches the token that pop waits on.
    CancelHook hook(ctx, [wake]() mutable { wake.request_stop(); });
    auto nextPing = Clock::now() + pingInterval;
    for (;;) {
      auto until = nextPing;
      // Waits for whichever comes first. With a ping due in 30 s and a deadline in 12 s, pop times
      // out after 12 s and ctx.cancelled() is checked then.
      if (auto dl = ctx.deadline(); dl && *dl < until) until = *dl;
      Event ev;
      auto got = sub->Out.pop(ev, wake.get_token(), until);
      if (got == BoundedQueue<Event>::Wait::Item) {
        if (!ws.sendText(encodeEvent(ev))) break;
        continue;
      }
      if (got != BoundedQueue<Event>::Wait::Timeout) break;  // queue closed or request cancelled
      if (ctx.cancelled()) break;
      auto now = Clock::now();
      if (now < nextPing) continue;
      // One ping covers every missed tick: with a 30 s interval, a ping due at 30 but reached at
      // 95 is sent once, and the next is due at 120.
      if (!ws.sendPing()) break;
      // Like a ticker: ticks missed while a write was slow are skipped, not bunched up.
      while (nextPing <= now) nextPing += pingInterval;
    }
  }

  hub.Unsubscribe(subscriberID);
  ws.close();
  // The reader uses `ws` by reference, and destroying a std::thread that is still joinable would
  // terminate the process.
  reader.join();
}

bool attachWebSocket(const std::shared_ptr<http::WebSocket>& ws, Hub& hub, const std::string& subscriberID,
                     std::chrono::steady_clock::duration pingInterval) {
  // Subscribed before detaching, so events arriving in between wait in `Out` (up to 32) and
  // setSink delivers them first.
  auto sub = hub.Subscribe(subscriberID, {});
  // Clients are not expected to send anything: their messages are dropped.
  if (!ws->detach({}, [&hub, subscriberID] { hub.Unsubscribe(subscriberID); }, pingInterval)) {
    // Frees the ID again, so the caller can fall back to pumpWebSocket under the same one.
    hub.Unsubscribe(subscriberID);
    return false;
  }
  // A connection that ended in between has unsubscribed, so the sink finds the queue closed.
  sub->Out.setSink([ws](const Event& ev) { return ws->sendText(encodeEvent(ev)); }, [ws] { ws->close(); });
  return true;
}

}  // namespace corvanta::service
