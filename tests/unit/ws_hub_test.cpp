// The event hub: topic filtering, bounded queues on both hops, stop semantics, event JSON.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "support/log_recorder.h"
#include "service/ws_hub.h"
#include "hub_test_support.h"

namespace corvanta::service {
namespace {

using namespace std::chrono_literals;
using Wait = BoundedQueue<Event>::Wait;

using corvanta::testing::LogRecorder;

// Gives -1 for an event without a payload, so an Event that was never filled cannot pass for a
// published one, whose numbers start at 0. A payload lacking "n" makes at() throw, which fails the
// test.
int64_t seqOf(const Event& ev) { return ev.Payload ? ev.Payload->at("n").get<int64_t>() : -1; }

class HubTest : public ::testing::Test {
 protected:
  LogRecorder log;
  // Must stay below `log`: members are built in declaration order and destroyed in reverse, so the
  // recorder exists before the hub is given it and outlives the hub.
  Hub hub{log};
};

TEST_F(HubTest, TopicSetFiltersAndEmptySetTakesEverything) {
  hub.Start();
  auto all = hub.Subscribe("all");
  auto scans = hub.Subscribe("scans", {"scan"});
  hub.Publish("scrape", {{"n", 1}});
  hub.Publish("scan", {{"n", 2}});

  EXPECT_EQ(nextItem(all->Out).Topic, "scrape");
  EXPECT_EQ(nextItem(all->Out).Topic, "scan");
  // Fan-out keeps publishing order, so the first event "scans" sees proves "scrape" skipped it.
  Event ev = nextItem(scans->Out);
  EXPECT_EQ(ev.Topic, "scan");
  EXPECT_EQ(seqOf(ev), 2);
  EXPECT_EQ(scans->Out.size(), 0u);
}

TEST_F(HubTest, ReceiversShareOnePayload) {
  hub.Start();
  auto a = hub.Subscribe("a");
  auto b = hub.Subscribe("b");
  hub.Publish("scan", {{"n", 1}});
  Event ea = nextItem(a->Out), eb = nextItem(b->Out);
  ASSERT_TRUE(ea.Payload);
  // Compares addresses, not contents, because two separate copies of the same JSON would also be
  // equal by value.
  EXPECT_EQ(ea.Payload.get(), eb.Payload.get());
}

TEST_F(HubTest, FullSubscriberQueueLosesOnlyItsOwnEvents) {
  hub.Start();
  auto stalled = hub.Subscribe("stalled");
  auto reader = hub.Subscribe("reader");
  // Waiting for the reader after each publish keeps the hub's own input queue nearly empty, so the
  // losses can only come from the stalled subscriber's queue. It fills with 0..31, and events
  // 32..39 find no room.
  for (int i = 0; i < 40; ++i) {
    hub.Publish("scan", {{"n", i}});
    ASSERT_EQ(seqOf(nextItem(reader->Out)), i);  // the reader misses nothing
  }
  ASSERT_EQ(stalled->Out.size(), Subscriber::kOutCapacity);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(seqOf(nextItem(stalled->Out)), i);  // the oldest 32 were kept
  EXPECT_EQ(stalled->Out.size(), 0u);
  for (const auto& e : log.entries()) EXPECT_NE(e.level, log::Level::warn) << e.msg;  // silent drop
}

TEST_F(HubTest, PublishWithoutLoopDropsThe257thWithWarning) {
  // Subscribed to "last" alone, so the "scan" events used as filler below never take up room in
  // this queue.
  auto last = hub.Subscribe("last", {"last"});
  // With no loop running nothing is drained, so events 0..255 exactly fill the input queue without
  // a warning.
  for (size_t i = 0; i < Hub::kInCapacity; ++i) hub.Publish("scan", {{"n", i}});
  EXPECT_TRUE(log.entries().empty());
  hub.Publish("last", {{"n", 256}});

  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, log::Level::warn);
  EXPECT_EQ(entries[0].msg, "ws hub overflow, dropping event");
  ASSERT_EQ(entries[0].fields.size(), 1u);
  EXPECT_EQ(entries[0].fields[0].key, "topic");
  EXPECT_EQ(std::get<std::string>(entries[0].fields[0].value), "last");

  // Once the loop has drained `in`, a later "last" event is the first this subscriber sees.
  // Until then a publish may still meet a full queue, so it is repeated until one gets through.
  hub.Start();
  Event ev;
  auto giveUp = std::chrono::steady_clock::now() + 5s;
  // Each round publishes again and waits up to 10ms for a delivery; the 5s limit turns a hub that
  // never delivers into a failure instead of a hang.
  do hub.Publish("last", {{"n", 999}});
  while (last->Out.pop(ev, {}, std::chrono::steady_clock::now() + 10ms) != Wait::Item &&
         std::chrono::steady_clock::now() < giveUp);
  // Seeing 256 here would mean the event reported as dropped had been kept after all.
  EXPECT_EQ(seqOf(ev), 999);
}

TEST_F(HubTest, EventsAfterStopAreNeverDeliveredAndOverflowOnceQueued) {
  hub.Start();
  auto sub = hub.Subscribe("s");
  hub.Stop();
  // A stopped hub still queues what is published: 256 events fit silently and the next one logs
  // the overflow.
  for (size_t i = 0; i < Hub::kInCapacity; ++i) hub.Publish("scan", {{"n", i}});
  EXPECT_TRUE(log.entries().empty());
  hub.Publish("scan", {{"n", 256}});
  EXPECT_EQ(log.entries().size(), 1u);
  Event ev;
  // This pop has no deadline and returns because the stop closed the queue. Closed rather than
  // Item shows that none of the events above reached the subscriber.
  EXPECT_EQ(sub->Out.pop(ev), Wait::Closed);
}

TEST_F(HubTest, UnsubscribeClosesOnlyThatQueueAndIgnoresUnknownIDs) {
  hub.Start();
  auto a = hub.Subscribe("a");
  auto b = hub.Subscribe("b");
  hub.Unsubscribe("nobody");
  EXPECT_EQ(hub.subscriberCount(), 2u);
  hub.Unsubscribe("a");
  EXPECT_TRUE(a->Out.closed());
  EXPECT_FALSE(b->Out.closed());
  EXPECT_EQ(hub.subscriberCount(), 1u);
  hub.Unsubscribe("a");  // second time: nothing left to do
  hub.Publish("scan", {{"n", 1}});
  // Delivery to "b" shows that neither the unknown ID nor the repeated removal disturbed the
  // remaining subscriber.
  EXPECT_EQ(seqOf(nextItem(b->Out)), 1);
}

TEST_F(HubTest, StopClosesEverySubscriberAndIsIdempotent) {
  hub.Start();
  auto a = hub.Subscribe("a");
  auto b = hub.Subscribe("b", {"scan"});
  hub.Stop();
  hub.Stop();
  EXPECT_TRUE(a->Out.closed());
  EXPECT_TRUE(b->Out.closed());
  EXPECT_EQ(hub.subscriberCount(), 0u);
  hub.Unsubscribe("a");  // a handler leaving after the stop finds nothing
}

TEST_F(HubTest, SubscribeAfterStopGivesAClosedUnstoredSubscriber) {
  hub.Stop();
  auto late = hub.Subscribe("late");
  // Even after a stop the caller gets a usable object, not null, and learns of the stop from its
  // first pop.
  ASSERT_TRUE(late);
  EXPECT_EQ(late->ID, "late");
  Event ev;
  EXPECT_EQ(late->Out.pop(ev), Wait::Closed);  // returns at once
  EXPECT_EQ(hub.subscriberCount(), 0u);
  hub.Start();  // no loop after a stop
  hub.Publish("scan", {{"n", 1}});
  EXPECT_EQ(late->Out.size(), 0u);
}

TEST_F(HubTest, ResubscribingAnIDClosesTheReplacedQueue) {
  hub.Start();
  auto first = hub.Subscribe("same");
  auto second = hub.Subscribe("same");
  // The holder of the older handle finds out through the closed queue that it was replaced; the
  // count stays at 1 because both share one ID.
  EXPECT_TRUE(first->Out.closed());
  EXPECT_FALSE(second->Out.closed());
  EXPECT_EQ(hub.subscriberCount(), 1u);
  hub.Publish("scan", {{"n", 1}});
  EXPECT_EQ(seqOf(nextItem(second->Out)), 1);
}

TEST_F(HubTest, ClosedQueueHandsOutWhatItHoldsFirst) {
  hub.Start();
  auto sub = hub.Subscribe("s");
  hub.Publish("scan", {{"n", 7}});
  // Publish returns before the loop has necessarily moved the event on. Unsubscribing too early
  // could close the queue while it is still empty, and the 7 would never arrive.
  auto giveUp = std::chrono::steady_clock::now() + 5s;
  while (sub->Out.size() == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  hub.Unsubscribe("s");
  EXPECT_EQ(seqOf(nextItem(sub->Out)), 7);
  Event ev;
  EXPECT_EQ(sub->Out.pop(ev), Wait::Closed);
}

TEST(EventJSON, TopicAndPayloadInThatOrder) {
  Event ev{"scan", std::make_shared<const json::Json>(json::Json{{"path", "/a<b>&c"}})};
  EXPECT_EQ(encodeEvent(ev), R"({"topic":"scan","payload":{"path":"/a\u003cb\u003e\u0026c"}})");
  // A missing payload is written as a literal null; the key is not left out.
  EXPECT_EQ(encodeEvent(Event{"x", nullptr}), R"({"topic":"x","payload":null})");
}

TEST(EventJSON, TopicPayloadsHaveTheirKeysInSortedOrder) {
  struct Case {
    json::Json payload;
    const char* want;
  };
  // Arguments of one type mostly get different values, so a swapped pair shows up: 3, 2, 1 must
  // land in visited, added and probed. Zero and empty values, such as bangumi_id 0 and encoder "",
  // must still appear.
  const Case cases[] = {
      {topic::scanProgress("L1", "/m/a.mkv", 3, 2, 1),
       R"({"added":2,"library_id":"L1","path":"/m/a.mkv","probed":1,"visited":3})"},
      {topic::scanFinished("L1", 3, 2, 1), R"({"added":2,"finished":true,"library_id":"L1","probed":1,"visited":3})"},
      {topic::scrapeMatched("M1", "Heat", 949, 0), R"({"bangumi_id":0,"media_id":"M1","title":"Heat","tmdb_id":949})"},
      {topic::scrapeFinished("L1", 5, 2), R"({"failed":2,"finished":true,"library_id":"L1","matched":5})"},
      {topic::transcodeStarted("M1", ""), R"({"encoder":"","media_id":"M1","status":"started"})"},
      {topic::transcodeStopped("M1", 12.5), R"({"duration":12.5,"media_id":"M1","status":"stopped"})"},
      {topic::download(json::Json::array({{{"hash", "ab"}}})), R"({"torrents":[{"hash":"ab"}]})"},
      {topic::duplicateProgress(4, 9, "Heat"), R"({"current":"Heat","hashed":4,"total":9})"},
      {topic::duplicateFinished(2, 3), R"({"finished":true,"groups":2,"marked":3})"},
      {topic::schedulerRun("library_scan", false, "boom"), R"({"error":"boom","name":"library_scan","ok":false})"},
      {topic::subscriptionRun("S1", "Show", 2), R"({"id":"S1","name":"Show","queued":2})"},
  };
  // Compares the dumped text, so key spelling, key order and number format such as 12.5 are all
  // checked.
  for (const auto& c : cases) EXPECT_EQ(json::dump(c.payload), c.want);
}

}  // namespace
}  // namespace corvanta::service
