// RSS subscriptions end to end below HTTP: feeds served by a local fake, additions going
// through the real download queue to a fake Web UI. Covers the seen list (200 newest), the
// item rules (guid or link, enclosure or link, filter), refusals, the feed errors and limits
// (status, Atom, another encoding, a stalled and an oversized feed), the loop over enabled
// subscriptions, and two runs of one subscription never overlapping.
#include "service/subscription.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "downloads_fixture.h"
#include "support/fake_http_service.h"
#include "support/fake_qbittorrent.h"

namespace corvanta::service {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpService;
using testing::FakeQBittorrent;

struct Item {
  std::string title, link, guid, enclosure;
};

std::string rss(const std::vector<Item>& items) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>feed</title>)";
  for (const auto& i : items) {
    out += "<item><title>" + i.title + "</title>";
    if (!i.link.empty()) out += "<link>" + i.link + "</link>";
    if (!i.guid.empty()) out += "<guid>" + i.guid + "</guid>";
    if (!i.enclosure.empty()) out += "<enclosure url=\"" + i.enclosure + "\" type=\"application/x-bittorrent\"/>";
    out += "</item>";
  }
  return out + "</channel></rss>";
}

std::vector<Item> numbered(int n) {
  std::vector<Item> items;
  for (int i = 1; i <= n; ++i) {
    const std::string k = std::to_string(i);
    items.push_back({"Show E" + k + " 1080p", "http://feed/page/" + k, "guid-" + k, "magnet:?xt=urn:btih:" + k});
  }
  return items;
}

class SubscriptionTest : public DownloadsTest {
 protected:
  FakeQBittorrent webui{"user", "pw"};
  // Feeds by path; "/stall" never answers until the test ends, "/huge" is 50 MiB.
  std::map<std::string, std::string> feeds;
  std::mutex feedsMu;
  std::atomic<bool> released{false};
  std::atomic<int> feedDelayMs{0};
  FakeHttpService feedServer{[this](http::Ctx& c) { serveFeed(c); }};
  SubscriptionOptions opts = [] {
    SubscriptionOptions o;
    o.firstRunDelay = 1h;
    o.interval = 1h;
    o.fetchTimeout = 300ms;
    return o;
  }();
  std::unique_ptr<SubscriptionService> subs;

  void SetUp() override {
    DownloadsTest::SetUp();
    connect(webui.baseUrl(), "user", "pw");
    subs = std::make_unique<SubscriptionService>(log, repo, *downloads, hub, opts);
  }
  void TearDown() override {
    released = true;
    subs.reset();
    DownloadsTest::TearDown();
  }

  void serveFeed(http::Ctx& c) {
    if (c.path() == "/stall") {
      while (!released) std::this_thread::sleep_for(10ms);
      return c.noBody(200);
    }
    if (c.path() == "/huge") {
      static const std::string huge(50u << 20, ' ');
      return c.data(200, "application/rss+xml", huge);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(feedDelayMs.load()));
    std::lock_guard lk(feedsMu);
    auto it = feeds.find(c.path());
    if (it == feeds.end()) return c.string(404, "no feed");
    c.data(200, "application/rss+xml", it->second);
  }
  void setFeed(const std::string& path, std::string doc) {
    std::lock_guard lk(feedsMu);
    feeds[path] = std::move(doc);
  }

  model::Subscription create(const std::string& name, const std::string& path, const std::string& filter = "",
                             bool enabled = true) {
    model::Subscription s;
    s.UserID = "owner";
    s.Name = name;
    s.FeedURL = feedServer.baseUrl() + path;
    s.Filter = filter;
    s.Enabled = enabled;
    EXPECT_TRUE(subs->Create(ctx, s));
    return s;
  }
  std::vector<std::string> seen(const model::Subscription& s) {
    auto v = repo.Setting.Get(ctx, "subscription." + s.ID + ".seen");
    return v ? splitNonEmpty(*v) : std::vector<std::string>{"<error>"};
  }
  Time lastRun(const model::Subscription& s) {
    auto row = repo.Subscription.FindByID(ctx, s.ID);
    return row && *row ? (*row)->LastRunAt : Time();
  }
  size_t rows() { return repo.Download.List(ctx)->size(); }
};

TEST_F(SubscriptionTest, QueuesEveryNewItemAndRemembersThe200Newest) {
  setFeed("/big", rss(numbered(250)));
  auto s = create("big", "/big");
  auto queued = subs->RunNow(ctx, s.ID);
  ASSERT_TRUE(queued) << queued.error().message();
  EXPECT_EQ(*queued, 250);
  EXPECT_EQ(rows(), 250u);
  auto ids = seen(s);
  ASSERT_EQ(ids.size(), 200u);
  EXPECT_EQ(ids.front(), "guid-51");
  EXPECT_EQ(ids.back(), "guid-250");
  EXPECT_FALSE(lastRun(s).isZero());
  auto ev = nextEvent("subscription");
  EXPECT_EQ(json::dump(ev), R"({"id":")" + s.ID + R"(","name":"big","queued":250})");
  auto task = repo.Download.List(ctx)->front();
  EXPECT_EQ(task.UserID, "owner");
  EXPECT_EQ(task.SavePath, "");

  // The 50 forgotten ones come again; the Web UI already holds them ("Fails."), so they are
  // remembered instead of being offered every run, and nothing new is queued.
  auto again = subs->RunNow(ctx, s.ID);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
  EXPECT_EQ(rows(), 250u);
  ids = seen(s);
  EXPECT_EQ(ids.back(), "guid-50");
  EXPECT_TRUE(nextEvent("subscription", 100ms).is_null());
}

TEST_F(SubscriptionTest, ItemRules) {
  setFeed("/f", rss({
                    {"A 1080P", "http://x/a", "", ""},                        // no guid: the link is its identity
                    {"B 720p", "http://x/b", "gb", "magnet:?xt=urn:btih:b"},  // filtered out, not remembered
                    {"C 1080p", "", "gc", ""},                                // no link at all: never queued
                    {"D 1080p", "http://x/d", "gd", "magnet:?xt=urn:btih:d"},
                }));
  auto s = create("f", "/f", "  1080p ");
  ASSERT_EQ(*subs->RunNow(ctx, s.ID), 2);
  EXPECT_EQ(webui.added(), (std::vector<std::string>{"http://x/a", "magnet:?xt=urn:btih:d"}));
  EXPECT_EQ(seen(s), (std::vector<std::string>{"http://x/a", "gd"}));

  // A filter of blanks lets B through on the next run; A and D are known.
  auto blank = create("blank", "/f", "   ");
  ASSERT_TRUE(repo.Setting.Set(ctx, "subscription." + blank.ID + ".seen", "http://x/a\ngd"));
  ASSERT_EQ(*subs->RunNow(ctx, blank.ID), 1);
  EXPECT_EQ(webui.added().back(), "magnet:?xt=urn:btih:b");
}

TEST_F(SubscriptionTest, FailedAdditionsAreRetriedAndQuietRunsStillRecord) {
  setFeed("/f", rss(numbered(3)));
  auto s = create("f", "/f");
  webui.failAdditions(500, "busy");
  EXPECT_EQ(*subs->RunNow(ctx, s.ID), 0);
  EXPECT_EQ(log.named("subscription enqueue failed").size(), 3u);
  EXPECT_TRUE(seen(s).empty());
  EXPECT_FALSE(lastRun(s).isZero());  // the feed was read: the run counts
  EXPECT_TRUE(nextEvent("subscription", 100ms).is_null());
  webui.failAdditions(0, "");
  EXPECT_EQ(*subs->RunNow(ctx, s.ID), 3);
  EXPECT_EQ(seen(s).size(), 3u);
}

TEST_F(SubscriptionTest, FeedErrorsChangeNothing) {
  // Long enough for 10 MiB of the huge feed on a busy machine, short for the stalled one.
  opts.fetchTimeout = 2s;
  subs = std::make_unique<SubscriptionService>(log, repo, *downloads, hub, opts);
  setFeed("/atom", R"(<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom"><entry/></feed>)");
  setFeed("/latin1", R"(<?xml version="1.0" encoding="ISO-8859-1"?><rss><channel></channel></rss>)");
  const std::string base = feedServer.baseUrl();
  struct Case {
    std::string path, error;
  } cases[] = {
      {"/missing", "rss " + base + "/missing: 404"},
      {"/atom", "expected element type <rss> but have <feed>"},
      {"/latin1", "xml: encoding \"ISO-8859-1\" declared but not supported"},
      {"/stall", "rss " + base + "/stall: timed out after 2s"},
      {"/huge", "rss " + base + "/huge: feed larger than 10 MiB"},
  };
  for (const auto& c : cases) {
    auto s = create(c.path, c.path);
    auto run = subs->RunNow(ctx, s.ID);
    ASSERT_FALSE(run) << c.path;
    EXPECT_EQ(run.error().message(), c.error);
    EXPECT_TRUE(lastRun(s).isZero()) << c.path;
    EXPECT_FALSE(repo.Setting.Get(ctx, "subscription." + s.ID + ".seen")->size()) << c.path;
  }
  auto gone = subs->RunNow(ctx, "no-such-id");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(is(gone.error(), ErrSubscriptionNotFound));
}

TEST_F(SubscriptionTest, LoopRunsEnabledSubscriptionsAndStops) {
  setFeed("/on", rss(numbered(1)));
  setFeed("/off", rss(numbered(2)));
  create("off", "/off", "", false);
  auto on = create("on", "/on");
  auto deleted = create("deleted", "/off");
  ASSERT_TRUE(subs->Delete(ctx, deleted.ID));
  ASSERT_TRUE(subs->Delete(ctx, "no-such-id"));
  model::Subscription unnamed;
  unnamed.FeedURL = "http://x";
  EXPECT_EQ(subs->Create(ctx, unnamed).error().message(), "name and feed_url required");

  opts.firstRunDelay = 20ms;
  opts.interval = 100ms;
  subs = std::make_unique<SubscriptionService>(log, repo, *downloads, hub, opts);
  subs->Start(ctx);
  auto ev = nextEvent("subscription");
  EXPECT_EQ(ev["name"], "on");
  // The first run, then the ticks.
  for (int i = 0; i < 500 && feedServer.requests().size() < 3; ++i) std::this_thread::sleep_for(10ms);
  subs->Stop();
  std::this_thread::sleep_for(50ms);
  const auto fetched = feedServer.requests();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(feedServer.requests().size(), fetched.size());  // stopped
  for (const auto& r : fetched) EXPECT_EQ(r.path, "/on");   // the disabled and the deleted one never
  EXPECT_GE(fetched.size(), 3u);
  EXPECT_EQ(fetched.front().header("User-Agent"), "Corvanta/0.1");
  EXPECT_EQ(rows(), 1u);
  // The seen list of a deleted subscription stays; a manual run ignores the enabled flag.
  auto off = subs->List(ctx);
  ASSERT_TRUE(off);
  ASSERT_EQ(off->size(), 2u);
  EXPECT_EQ(off->back().Name, "off");  // newest first
  // Its first item is the one the Web UI already took from "on": refused, so one is queued.
  EXPECT_EQ(*subs->RunNow(ctx, off->back().ID), 1);
}

TEST_F(SubscriptionTest, RunsOfOneSubscriptionDoNotOverlap) {
  setFeed("/f", rss(numbered(5)));
  auto s = create("f", "/f");
  feedDelayMs = 150;  // both runs fetch while the other could be writing
  Result<int64_t> a = 0, b = 0;
  std::thread first([&] { a = subs->RunNow(ctx, s.ID); });
  std::thread second([&] { b = subs->RunNow(ctx, s.ID); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a + *b, 5);  // one run queued the five, the other found them seen
  EXPECT_EQ(webui.count("/api/v2/torrents/add"), 5u);
  EXPECT_EQ(seen(s).size(), 5u);
}

}  // namespace
}  // namespace corvanta::service
