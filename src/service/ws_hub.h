#pragma once
// The in-process event hub. Long-running work (scans, enrichment, transcodes, the download
// poll, duplicate scans, scheduled jobs, subscription runs) publishes small progress events;
// the hub fans each one out to its subscribers, which are WebSocket connections.
//
// Producers never wait: Publish only tries a put on the bounded `in` queue (256) and drops the
// event with a warning when it is full; fan-out only tries puts on each subscriber's bounded
// `Out` queue (32), so a stalled client loses its own events and nobody else's.
//
// Ownership and locking: the service container owns the hub; the hub owns the subscriber table and every `Out` queue. `mu_` (shared
// for fan-out, exclusive for Subscribe/Unsubscribe/Stop) guards `subs_` and `closed_`; an `Out`
// queue is closed only under the exclusive lock, so fan-out never meets a closed queue.
// `inMu_` guards the `in` queue and the stop signal and is never held while `mu_` is taken.
// Every public method is safe to call from any thread.
//
// After Stop, Subscribe returns a subscriber whose `Out` queue is already closed and which is
// not stored: its reader ends at once and its Unsubscribe finds nothing. Subscribing again under
// an ID that is still in the table closes the queue of the subscriber it replaces, so no queue
// is left that is neither fed nor closed.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/json/json.h"
#include "service/hub_loop.h"

namespace corvanta {
class Context;
namespace log {
class Logger;
}
namespace http {
class WebSocket;
}
}  // namespace corvanta

namespace corvanta::service {

// A bounded multi-producer queue with a close, shaped after a buffered channel: puts never
// wait, a closed queue still hands out what it holds before reporting Closed. All methods are
// thread-safe.
template <class T>
class BoundedQueue {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Wait { Item, Closed, Timeout, Stopped };

  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  // False when the queue is full or closed (or the sink refused it); the value is then dropped.
  bool tryPush(T value) {
    std::lock_guard order(deliverMu_);
    std::shared_ptr<Sink> sink;
    {
      std::lock_guard lk(mu_);
      if (closed_) return false;
      if (!sink_) {
        if (items_.size() >= capacity_) return false;
        items_.push_back(std::move(value));
      }
      sink = sink_;
    }
    if (sink) return sink->deliver(value);
    cv_.notify_one();
    return true;
  }

  // Idempotent. Wakes every waiter; runs the sink's `closed` once.
  void close() {
    std::shared_ptr<Sink> sink;
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      sink = std::move(sink_);
    }
    cv_.notify_all();
    if (sink && sink->closed) sink->closed();
  }

  // From now on hands every item straight to `deliver` (on the pushing thread, in order,
  // outside the queue's lock) instead of holding it for pop(); what is already held goes first.
  // `deliver` returning false counts as a full queue. `closed` runs once when the queue closes,
  // at once when it already has. This is how a consumer without a thread of its own is fed.
  void setSink(std::function<bool(const T&)> deliver, std::function<void()> closed) {
    std::lock_guard order(deliverMu_);
    std::deque<T> held;
    bool wasClosed;
    {
      std::lock_guard lk(mu_);
      held.swap(items_);
      wasClosed = closed_;
      if (!closed_) sink_ = std::make_shared<Sink>(Sink{deliver, closed});
    }
    for (const auto& v : held) deliver(v);
    if (wasClosed && closed) closed();
  }

  // Blocks until an item is there (Item, moved into `out`), the queue is closed and empty
  // (Closed), `stop` is requested (Stopped) or `deadline` passes (Timeout).
  Wait pop(T& out, std::stop_token stop = {}, std::optional<Clock::time_point> deadline = std::nullopt) {
    std::unique_lock lk(mu_);
    auto ready = [&] { return closed_ || !items_.empty(); };
    if (deadline) cv_.wait_until(lk, stop, *deadline, ready);
    else cv_.wait(lk, stop, ready);
    if (!items_.empty()) {
      out = std::move(items_.front());
      items_.pop_front();
      return Wait::Item;
    }
    if (closed_) return Wait::Closed;
    return stop.stop_requested() ? Wait::Stopped : Wait::Timeout;
  }

  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  size_t size() const {
    std::lock_guard lk(mu_);
    return items_.size();
  }
  size_t capacity() const { return capacity_; }

 private:
  struct Sink {
    std::function<bool(const T&)> deliver;
    std::function<void()> closed;
  };
  const size_t capacity_;
  std::mutex deliverMu_;  // keeps deliveries to a sink in push order; taken before mu_
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;         // guarded by mu_
  bool closed_ = false;         // guarded by mu_
  std::shared_ptr<Sink> sink_;  // guarded by mu_; cleared by close, which breaks owner cycles
};

// One hub event. The payload is built by the producer and shared, unchanged, by every receiver.
struct Event {
  std::string Topic;
  std::shared_ptr<const json::Json> Payload;  // null pointer: JSON null
};

// {"topic": ..., "payload": ...}
json::Json toJSON(const Event& ev);
// The text message a WebSocket client receives for the event.
std::string encodeEvent(const Event& ev);

// Topic names and their payloads. Payloads are maps, so their keys are written in sorted
// order; the builders fix both the keys and that order.
namespace topic {
inline constexpr std::string_view Scan = "scan";
inline constexpr std::string_view Scrape = "scrape";
inline constexpr std::string_view Transcode = "transcode";
inline constexpr std::string_view Download = "download";
inline constexpr std::string_view Duplicate = "duplicate";
inline constexpr std::string_view Scheduler = "scheduler";
inline constexpr std::string_view Subscription = "subscription";

json::Json scanProgress(std::string_view libraryID, std::string_view path, int64_t visited, int64_t added,
                        int64_t probed);
json::Json scanFinished(std::string_view libraryID, int64_t visited, int64_t added, int64_t probed);
json::Json scrapeMatched(std::string_view mediaID, std::string_view title, int64_t tmdbID, int64_t bangumiID);
json::Json scrapeFinished(std::string_view libraryID, int64_t matched, int64_t failed);
json::Json transcodeStarted(std::string_view mediaID, std::string_view encoder);
json::Json transcodeStopped(std::string_view mediaID, double durationSeconds);
json::Json download(json::Json torrents);
json::Json duplicateProgress(int64_t hashed, int64_t total, std::string_view current);
json::Json duplicateFinished(int64_t groups, int64_t marked);
json::Json schedulerRun(std::string_view name, bool ok, std::string_view error);
json::Json subscriptionRun(std::string_view id, std::string_view name, int64_t queued);
}  // namespace topic

// One consumer of the hub. `Out` is read by the consumer and closed only by the hub.
class Subscriber {
 public:
  static constexpr size_t kOutCapacity = 32;

  Subscriber(std::string id, const std::vector<std::string>& topics);

  const std::string ID;
  BoundedQueue<Event> Out;

  // An empty topic set wants every topic.
  bool wants(std::string_view topic) const;

 private:
  const std::set<std::string, std::less<>> topics_;
};

class Hub {
 public:
  static constexpr size_t kInCapacity = 256;

  explicit Hub(log::Logger& log);
  ~Hub();  // Stop, then waits for a loop started with Start
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Never blocks. A full `in` queue drops the event with the warning "ws hub overflow,
  // dropping event" and the field "topic".
  void Publish(std::string topic, json::Json payload);

  // Stores a new subscriber under `id`; no topics means every topic.
  std::shared_ptr<Subscriber> Subscribe(const std::string& id, const std::vector<std::string>& topics = {});
  // Removes `id` and closes its queue; an unknown ID is ignored.
  void Unsubscribe(const std::string& id);

  // The dispatch loop; returns once Stop has been called. Runs on one thread at a time.
  void Run();
  // Runs the dispatch loop on a thread owned by the hub (joined by Stop). No-op after Stop or
  // when already started.
  void Start();
  // Ends the loop and closes every subscriber's queue; a second call does nothing.
  void Stop();

  size_t subscriberCount() const;

 private:
  void fanout(const Event& ev);

  log::Logger& log_;

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Subscriber>> subs_;  // guarded by mu_
  bool closed_ = false;                                                // guarded by mu_

  std::mutex inMu_;
  std::condition_variable inCv_;
  std::deque<Event> in_;  // guarded by inMu_; at most kInCapacity events
  bool stop_ = false;     // guarded by inMu_; the one-shot stop signal

  HubLoop loop_;  // declared last: joined before the state its loop reads goes
};

// Serves one upgraded WebSocket connection for the hub: subscribes under `subscriberID` to
// every topic, discards whatever the client sends (reader thread), writes each event as one
// text message and a ping every `pingInterval`, and ends when a write fails, the queue is
// closed (hub stopped) or `ctx` is cancelled. On the way out it unsubscribes, closes the
// connection and waits for its reader, which relies on close() making a pending read() fail.
// Write deadlines are the connection's own (sendText/sendPing give up after their time-out).
inline constexpr std::chrono::seconds kWebSocketPingInterval{30};
void pumpWebSocket(const Context& ctx, http::WebSocket& ws, Hub& hub, const std::string& subscriberID,
                   std::chrono::steady_clock::duration pingInterval = kWebSocketPingInterval);

// The same without a thread: subscribes, detaches the connection (WebSocket::detach) so that
// the hub's loop hands it each event and the I/O threads send the pings, and returns at once;
// the subscriber leaves when the connection ends. False (nothing subscribed) when the
// connection cannot detach; the caller then runs pumpWebSocket. `hub` must outlive the
// connection.
bool attachWebSocket(const std::shared_ptr<http::WebSocket>& ws, Hub& hub, const std::string& subscriberID,
                     std::chrono::steady_clock::duration pingInterval = kWebSocketPingInterval);

}  // namespace corvanta::service
