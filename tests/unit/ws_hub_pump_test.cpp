// The per-connection WebSocket pump against an in-memory connection: events out as text,
// pings on the interval, client input discarded, and every way the connection can end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/context.h"
#include "platform/http/ctx.h"
#include "platform/log/logger.h"
#include "service/ws_hub.h"

namespace corvanta::service {
namespace {

using namespace std::chrono_literals;

// A connection whose client side the test drives. Like a real one, it refuses writes once it
// is closed locally or the peer has gone, and a local close makes a pending read fail.
class FakeWebSocket final : public http::WebSocket {
 public:
  bool sendText(std::string_view text) override {
    std::unique_lock lk(mu_);
    ++sendAttempts_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !gated_ || closed_; });
    if (closed_ || peerGone_ || failWrites_) return false;
    texts_.emplace_back(text);
    cv_.notify_all();
    return true;
  }
  bool sendPing() override {
    std::lock_guard lk(mu_);
    if (closed_ || peerGone_ || failWrites_) return false;
    ++pings_;
    cv_.notify_all();
    return true;
  }
  std::optional<std::string> read() override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || peerGone_ || !inbound_.empty(); });
    if (closed_ || peerGone_) return std::nullopt;
    std::string msg = std::move(inbound_.front());
    inbound_.pop_front();
    ++discarded_;
    cv_.notify_all();
    return msg;
  }
  void close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
    ++closeCalls_;
    cv_.notify_all();
  }

  // ---- the client side ----
  void clientSends(std::string msg) {
    std::lock_guard lk(mu_);
    inbound_.push_back(std::move(msg));
    cv_.notify_all();
  }
  void clientCloses() { set([&] { peerGone_ = true; }); }
  void failWrites() { set([&] { failWrites_ = true; }); }
  void gate(bool on) { set([&] { gated_ = on; }); }

  // Waits (bounded, so a broken pump fails instead of hanging) until pred holds.
  bool waitUntil(const std::function<bool()>& pred) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 5s, pred);
  }
  std::vector<std::string> texts() {
    std::lock_guard lk(mu_);
    return texts_;
  }
  int pings() { std::lock_guard lk(mu_); return pings_; }
  int closeCalls() { std::lock_guard lk(mu_); return closeCalls_; }
  int discarded() { std::lock_guard lk(mu_); return discarded_; }
  int sendAttempts() { std::lock_guard lk(mu_); return sendAttempts_; }
  // For waitUntil predicates, which run with the lock held.
  size_t textCountLocked() const { return texts_.size(); }
  int pingsLocked() const { return pings_; }
  int sendAttemptsLocked() const { return sendAttempts_; }
  int discardedLocked() const { return discarded_; }
  int closeCallsLocked() const { return closeCalls_; }

 private:
  void set(const std::function<void()>& f) {
    std::lock_guard lk(mu_);
    f();
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> inbound_;
  std::vector<std::string> texts_;
  int pings_ = 0, closeCalls_ = 0, discarded_ = 0, sendAttempts_ = 0;
  bool closed_ = false, peerGone_ = false, failWrites_ = false, gated_ = false;
};

// Runs a pump on its own thread and tells when it has returned.
class PumpRun {
 public:
  PumpRun(Hub& hub, FakeWebSocket& ws, std::string id, std::chrono::steady_clock::duration ping,
          Context ctx = Context::withCancel(Context::background()))
      : ctx_(ctx), thread_([&hub, &ws, id, ping, this] {
          pumpWebSocket(ctx_, ws, hub, id, ping);
          std::lock_guard lk(mu_);
          done_ = true;
          cv_.notify_all();
        }) {}
  ~PumpRun() {
    ctx_.cancel();
    thread_.join();
  }
  bool waitDone() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 5s, [&] { return done_; });
  }
  bool done() {
    std::lock_guard lk(mu_);
    return done_;
  }
  const Context& ctx() const { return ctx_; }

 private:
  Context ctx_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

bool waitSubscribers(const Hub& hub, size_t n) {
  auto giveUp = std::chrono::steady_clock::now() + 5s;
  while (hub.subscriberCount() != n) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class PumpTest : public ::testing::Test {
 protected:
  PumpTest() { hub.Start(); }
  std::shared_ptr<log::Logger> log = log::nop();
  Hub hub{*log};
  FakeWebSocket ws;
};

TEST_F(PumpTest, WritesEachEventAsOneTextMessageAndEndsWhenTheHubStops) {
  PumpRun pump(hub, ws, "conn-1", 1h);
  ASSERT_TRUE(waitSubscribers(hub, 1));
  ws.clientSends("{\"subscribe\":\"scan\"}");  // read and thrown away, no topic selection
  ASSERT_TRUE(ws.waitUntil([&] { return ws.discardedLocked() == 1; }));
  hub.Publish("scan", topic::scanFinished("L1", 1, 1, 0));
  hub.Publish("transcode", topic::transcodeStarted("M1", "nvenc"));
  ASSERT_TRUE(ws.waitUntil([&] { return ws.textCountLocked() == 2; }));
  EXPECT_EQ(ws.texts()[0],
            R"({"topic":"scan","payload":{"added":1,"finished":true,"library_id":"L1","probed":0,"visited":1}})");
  EXPECT_EQ(ws.texts()[1], R"({"topic":"transcode","payload":{"encoder":"nvenc","media_id":"M1","status":"started"}})");

  hub.Stop();
  ASSERT_TRUE(pump.waitDone());
  EXPECT_GE(ws.closeCalls(), 1);  // the server closes the connection
  EXPECT_EQ(ws.pings(), 0);
}

TEST_F(PumpTest, PingsOnTheIntervalUntilTheRequestIsCancelled) {
  PumpRun pump(hub, ws, "conn-1", 2ms);
  ASSERT_TRUE(ws.waitUntil([&] { return ws.pingsLocked() >= 3; }));
  EXPECT_FALSE(pump.done());
  pump.ctx().cancel();
  ASSERT_TRUE(pump.waitDone());
  EXPECT_EQ(hub.subscriberCount(), 0u);
  EXPECT_GE(ws.closeCalls(), 1);
}

TEST_F(PumpTest, ClientCloseEndsAtTheNextWriteAndRemovesTheSubscriber) {
  PumpRun pump(hub, ws, "conn-1", 1h);
  ASSERT_TRUE(waitSubscribers(hub, 1));
  ws.clientCloses();
  // The reader notices and closes the connection; the writer only finds out when it writes.
  ASSERT_TRUE(ws.waitUntil([&] { return ws.closeCallsLocked() >= 1; }));
  EXPECT_FALSE(pump.done());
  hub.Publish("scan", topic::scanFinished("L1", 0, 0, 0));
  ASSERT_TRUE(pump.waitDone());
  EXPECT_EQ(hub.subscriberCount(), 0u);
  EXPECT_TRUE(ws.texts().empty());
}

TEST_F(PumpTest, ClientCloseIsNoticedByTheNextPing) {
  PumpRun pump(hub, ws, "conn-1", 2ms);
  ASSERT_TRUE(waitSubscribers(hub, 1));
  ws.clientCloses();
  ASSERT_TRUE(pump.waitDone());
  EXPECT_EQ(hub.subscriberCount(), 0u);
}

TEST_F(PumpTest, FailedWriteEndsTheConnection) {
  PumpRun pump(hub, ws, "conn-1", 1h);
  ASSERT_TRUE(waitSubscribers(hub, 1));
  ws.failWrites();
  hub.Publish("scan", topic::scanFinished("L1", 0, 0, 0));
  ASSERT_TRUE(pump.waitDone());
  EXPECT_EQ(hub.subscriberCount(), 0u);
  EXPECT_GE(ws.closeCalls(), 1);
}

TEST_F(PumpTest, StalledClientLosesItsOwnEventsOnly) {
  auto other = hub.Subscribe("other");
  ws.gate(true);
  PumpRun pump(hub, ws, "stalled", 1h);
  struct Ungate {
    FakeWebSocket& ws;
    ~Ungate() { ws.gate(false); }
  } ungate{ws};  // runs before the pump is joined, so a failed assertion cannot leave it stuck
  ASSERT_TRUE(waitSubscribers(hub, 2));

  auto publishAndWitness = [&](int n) {
    hub.Publish("scan", {{"n", n}});
    Event ev;
    ASSERT_EQ(other->Out.pop(ev, {}, std::chrono::steady_clock::now() + 5s), BoundedQueue<Event>::Wait::Item);
    ASSERT_EQ(ev.Payload->at("n").get<int>(), n);
  };
  publishAndWitness(0);
  ASSERT_TRUE(ws.waitUntil([&] { return ws.sendAttemptsLocked() == 1; }));  // stuck writing event 0
  for (int n = 1; n <= 40; ++n) publishAndWitness(n);                      // the other client gets all

  ws.gate(false);
  // Event 0 plus the 32 that fit in the stalled client's queue; 33..40 are lost to it alone.
  ASSERT_TRUE(ws.waitUntil([&] { return ws.textCountLocked() == 33; }));
  auto texts = ws.texts();
  for (int n = 0; n < 33; ++n) EXPECT_EQ(texts[n], R"({"topic":"scan","payload":{"n":)" + std::to_string(n) + "}}");
  publishAndWitness(41);
  ASSERT_TRUE(ws.waitUntil([&] { return ws.textCountLocked() == 34; }));
  EXPECT_EQ(ws.texts().back(), R"({"topic":"scan","payload":{"n":41}})");
}

TEST_F(PumpTest, PumpAfterStopEndsAtOnce) {
  hub.Stop();
  PumpRun pump(hub, ws, "late", 1h);
  ASSERT_TRUE(pump.waitDone());
  EXPECT_GE(ws.closeCalls(), 1);
}

}  // namespace
}  // namespace corvanta::service
