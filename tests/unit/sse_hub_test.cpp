// The server-sent-events hub: exact wire bytes, the dispatch loop's hand-offs and queues,
// shutdown that never leaves a caller waiting, and the stream pump.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/context.h"
#include "platform/http/ctx.h"
#include "platform/log/logger.h"
#include "support/log_recorder.h"
#include "service/sse_hub.h"
#include "hub_test_support.h"

namespace corvanta::service {
namespace {

using namespace std::chrono_literals;
using Wait = BoundedQueue<SSEEvent>::Wait;

using corvanta::testing::LogRecorder;

// Checks the bytes of formatSSE first, then drives a hub through SSEHubTest, and last runs pumpSSE
// from a hub into a FakeStream. Subscribe and Unsubscribe are handed to the loop that Start
// launches, so tests call Start first unless the missing loop is the point. Delivered events are
// read from a client's Ch or from the stream's recorded writes, and client totals from the log
// entries. Stop is final: later subscribers get a closed channel.
TEST(SSEWireFormat, ExactBytes) {
  struct Case {
    std::string name;
    json::Json data;
    std::string want;
  };
  // Strings go out as text with one data line per line, so "line1\nline2\n" gives a third, empty
  // one; other values go out as JSON with <, > and & escaped. A carriage return, or a line feed in
  // the event name, becomes a backslash and a letter, because a raw one would end the field.
  const Case cases[] = {
      {"connected", {{"status", "ok"}}, "event:connected\ndata:{\"status\":\"ok\"}\n\n"},
      {"list", json::Json::array({1, "a"}), "event:list\ndata:[1,\"a\"]\n\n"},
      {"html", {{"t", "<b>&"}}, "event:html\ndata:{\"t\":\"\\u003cb\\u003e\\u0026\"}\n\n"},
      {"nested", {{"s", "a\nb"}}, "event:nested\ndata:{\"s\":\"a\\nb\"}\n\n"},  // JSON keeps it on one line
      {"text", "line1\nline2\n", "event:text\ndata:line1\ndata:line2\ndata:\n\n"},
      {"cr", "a\rb", "event:cr\ndata:a\\rb\n\n"},
      {"num", 42, "event:num\ndata:42\n\n"},
      {"float", 1.5, "event:float\ndata:1.5\n\n"},
      {"flag", true, "event:flag\ndata:true\n\n"},
      {"none", nullptr, "event:none\ndata:null\n\n"},
      {"a\nb\rc", "x", "event:a\\nb\\rc\ndata:x\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatSSE(c.name, c.data), c.want) << c.name;
  EXPECT_EQ(connectedSSE(), "event:connected\ndata:{\"status\":\"ok\"}\n\n");
  // An event without a payload is written like a JSON null.
  EXPECT_EQ(formatSSE(SSEEvent{"e", nullptr}), "event:e\ndata:null\n\n");
}

// log comes before hub, which refers to it and so must be destroyed first. The hub is left
// unstarted because some tests need it without a loop.
class SSEHubTest : public ::testing::Test {
 protected:
  LogRecorder log;
  SSEHub hub{log};
};

TEST_F(SSEHubTest, BroadcastReachesEveryClientAndJoinsAreLogged) {
  hub.Start();
  auto a = hub.Subscribe();
  auto b = hub.Subscribe();
  ASSERT_TRUE(hub.Broadcast("progress", {{"n", 1}}));
  SSEEvent ea = nextItem(a->Ch), eb = nextItem(b->Ch);
  EXPECT_EQ(ea.Type, "progress");
  EXPECT_EQ(formatSSE(eb), "event:progress\ndata:{\"n\":1}\n\n");

  auto joins = log.named("SSE client connected");
  // Safe to read without waiting: both clients have the event, so the loop took both joins before
  // it.
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[0].level, log::Level::debug);
  EXPECT_EQ(joins[0].fields[0].key, "total");
  // The total includes the client that has just joined.
  EXPECT_EQ(std::get<int64_t>(joins[0].fields[0].value), 1);
  EXPECT_EQ(std::get<int64_t>(joins[1].fields[0].value), 2);
}

TEST_F(SSEHubTest, UnsubscribeClosesThatClientOnly) {
  hub.Start();
  auto a = hub.Subscribe();
  auto b = hub.Subscribe();
  hub.Unsubscribe(a);  // returns once the loop has taken it
  EXPECT_TRUE(a->Ch.closed());
  EXPECT_FALSE(b->Ch.closed());
  auto leaves = log.named("SSE client disconnected");
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].level, log::Level::debug);
  // Counts those who remain, here b.
  EXPECT_EQ(std::get<int64_t>(leaves[0].fields[0].value), 1);

  hub.Unsubscribe(a);        // no longer in the set: nothing logged
  hub.Unsubscribe(nullptr);  // no client at all
  EXPECT_EQ(log.named("SSE client disconnected").size(), 1u);
  ASSERT_TRUE(hub.Broadcast("x", 1));
  EXPECT_EQ(nextItem(b->Ch).Type, "x");
}

TEST_F(SSEHubTest, FullClientMissesTheEventWithAWarning) {
  hub.Start();
  auto stalled = hub.Subscribe();
  auto reader = hub.Subscribe();
  // One round more than the capacity: the stalled client holds n from 0 to 99, and the event with
  // n 100 finds it full.
  for (int i = 0; i <= int(ClientChannel::kCapacity); ++i) {
    ASSERT_TRUE(hub.Broadcast("tick", {{"n", i}}));
    // Reading each event before the next broadcast keeps the reader's queue from filling and holds
    // the test to the loop's pace.
    ASSERT_EQ(nextItem(reader->Ch).Payload->at("n").get<int>(), i);
  }
  EXPECT_EQ(stalled->Ch.size(), ClientChannel::kCapacity);
  // The warning may come after the reader already has the event.
  auto warnings = log.awaitNamed("SSE client buffer full", 1);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::warn);
  EXPECT_EQ(warnings[0].fields[0].key, "event");
  // The new event is the one dropped, not the oldest in the queue, and the warning carries it
  // whole.
  EXPECT_EQ(std::get<std::string>(warnings[0].fields[0].value), R"({"type":"tick","payload":{"n":100}})");
}

TEST_F(SSEHubTest, BroadcastQueueIsBoundedAndNeverWaits) {
  // No loop: nothing drains the queue.
  for (size_t i = 0; i < SSEHub::kBroadcastCapacity; ++i) ASSERT_TRUE(hub.Broadcast("x", int(i)));
  // One past the capacity is refused with false instead of blocking the caller.
  EXPECT_FALSE(hub.Broadcast("x", 256));
}

TEST_F(SSEHubTest, StopClosesEveryClientThenHandOffsReturnAtOnce) {
  hub.Start();
  auto a = hub.Subscribe();
  auto b = hub.Subscribe();
  hub.Stop();
  EXPECT_TRUE(a->Ch.closed());
  EXPECT_TRUE(b->Ch.closed());

  auto late = hub.Subscribe();  // would wait forever for a loop that is gone
  SSEEvent ev;
  EXPECT_EQ(late->Ch.pop(ev), Wait::Closed);
  hub.Unsubscribe(a);
  hub.Unsubscribe(late);
  EXPECT_FALSE(hub.Broadcast("x", 1));
  hub.Stop();
}

TEST_F(SSEHubTest, StopReleasesASubscribeWaitingForALoopThatNeverRan) {
  std::shared_ptr<ClientChannel> got;
  // The thread may subscribe before or after Stop; either way it must come back with a closed
  // client.
  std::thread waiter([&] { got = hub.Subscribe(); });
  hub.Stop();
  waiter.join();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Ch.closed());
  hub.Start();  // a stopped hub starts no loop
  EXPECT_TRUE(hub.Subscribe()->Ch.closed());
}

// ---- stream pump ----

class FakeStream final : public http::StreamWriter {
 public:
  // Keeps each call as its own entry so tests can count writes. After fail() it records nothing
  // and returns false, as for a client that is gone.
  bool write(std::string_view bytes) override {
    std::lock_guard lk(mu_);
    if (fail_) return false;
    writes_.emplace_back(bytes);
    cv_.notify_all();
    return true;
  }
  // Does not wake the pump, which notices at its next write; a test has to broadcast something
  // afterwards.
  void fail() {
    std::lock_guard lk(mu_);
    fail_ = true;
  }
  // Counts all writes so far, the "connected" one included, and gives up with false after 5s.
  bool waitWrites(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 5s, [&] { return writes_.size() >= n; });
  }
  std::vector<std::string> writes() {
    std::lock_guard lk(mu_);
    return writes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> writes_;
  bool fail_ = false;
};

// Runs pumpSSE on its own thread for one test. It holds references to the hub and the stream, so
// declare it after both; its destructor then cancels and joins while they still exist, even when
// an ASSERT leaves the test early.
class StreamRun {
 public:
  StreamRun(SSEHub& hub, FakeStream& out) : thread_([&] {
    pumpSSE(ctx_, out, hub);
    std::lock_guard lk(mu_);
    done_ = true;
    cv_.notify_all();
  }) {}
  ~StreamRun() {
    ctx_.cancel();
    thread_.join();
  }
  bool waitDone() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 5s, [&] { return done_; });
  }
  const Context ctx_ = Context::withCancel(Context::background());

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  // Declared last because the thread starts during construction and uses ctx_, mu_, cv_ and done_
  // at once.
  std::thread thread_;
};

TEST_F(SSEHubTest, StreamStartsWithConnectedThenOneWritePerEventAndLeavesOnCancel) {
  hub.Start();
  FakeStream out;
  StreamRun stream(hub, out);
  ASSERT_TRUE(out.waitWrites(1));
  EXPECT_EQ(out.writes()[0], "event:connected\ndata:{\"status\":\"ok\"}\n\n");

  ASSERT_TRUE(hub.Broadcast("scan", {{"n", 1}}));
  ASSERT_TRUE(hub.Broadcast("note", "two\nlines"));
  // Three writes: "connected" and one for each of the two events, the two-line note included.
  ASSERT_TRUE(out.waitWrites(3));
  auto writes = out.writes();
  EXPECT_EQ(writes[1], "event:scan\ndata:{\"n\":1}\n\n");
  EXPECT_EQ(writes[2], "event:note\ndata:two\ndata:lines\n\n");

  stream.ctx_.cancel();  // the client went away
  ASSERT_TRUE(stream.waitDone());  // after its Unsubscribe, which waits for the loop
  auto leaves = log.named("SSE client disconnected");
  ASSERT_EQ(leaves.size(), 1u);
  // The stream was the hub's sole client, so none remain.
  EXPECT_EQ(std::get<int64_t>(leaves[0].fields[0].value), 0);
}

TEST_F(SSEHubTest, StreamEndsAtShutdownAndOnAFailedWrite) {
  hub.Start();
  FakeStream a, b;
  StreamRun sa(hub, a), sb(hub, b);
  ASSERT_TRUE(a.waitWrites(1));
  ASSERT_TRUE(b.waitWrites(1));
  // Set before the broadcast, so that this event is the write that fails and ends b's pump, while
  // a still receives it.
  b.fail();
  ASSERT_TRUE(hub.Broadcast("x", 1));
  ASSERT_TRUE(sb.waitDone());
  ASSERT_TRUE(a.waitWrites(2));

  // Closes a's channel, which ends its pump without its context being cancelled.
  hub.Stop();
  ASSERT_TRUE(sa.waitDone());
}

TEST_F(SSEHubTest, StreamOpenedAfterStopEndsAfterTheConnectedEvent) {
  hub.Start();
  hub.Stop();
  FakeStream out;
  StreamRun stream(hub, out);
  ASSERT_TRUE(stream.waitDone());
  // The pump writes "connected" even though its client was closed from the start, then finds the
  // channel closed and returns.
  EXPECT_EQ(out.writes(), std::vector<std::string>{connectedSSE()});
}

}  // namespace
}  // namespace corvanta::service
