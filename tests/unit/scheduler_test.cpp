// The scheduler with short injected delays and intervals over a real temporary database: the
// jobs, their first and periodic runs, manual runs, status, events and stopping.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "ops_db_fixture.h"
#include "ops_fixtures.h"
#include "platform/context.h"
#include "platform/json/json.h"
#include "service/scheduler.h"
#include "service/ws_hub.h"

namespace corvanta::service {
namespace {

using namespace std::chrono_literals;
using opstest::eventually;
namespace fs = std::filesystem;

TEST(DurationString, HoursMinutesSecondsAndSmallUnits) {
  // Hours are the largest unit, so a day is 24h0m0s. From one second up, the smaller units are
  // written even when zero and fractions go to the seconds: 1h + 500ms is 1h0m0.5s. Below a second
  // a single smaller unit is used, as in 250ms or 1.5ms.
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {1h, "1h0m0s"},
      {24h, "24h0m0s"},
      {90s, "1m30s"},
      {45s, "45s"},
      {1500ms, "1.5s"},
      {1h + 500ms, "1h0m0.5s"},
      {250ms, "250ms"},
      {1500us, "1.5ms"},
      {2us, "2\u00b5s"},
      {999ns, "999ns"},
      {0ns, "0s"},
      {-90s, "-1m30s"},
      {100h + 1ns, "100h0m0.000000001s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(durationString(d), want) << d.count();
}

TEST(JobStatusJSON, ZeroLastRunAndNoErrorKeyUntilThereIsOne) {
  // Comparing the dumped text also fixes the order of the keys and shows that last_err is left out
  // while it is empty.
  EXPECT_EQ(json::dump(toJSON(JobStatus{"library_scan", 1h, {}, ""})),
            R"({"name":"library_scan","interval":"1h0m0s","last_run":"0001-01-01T00:00:00Z"})");
  auto withErr = toJSON(JobStatus{"recycle_purge", 24h, Time::now(), "disk <full>"});
  EXPECT_EQ(withErr["last_err"], "disk <full>");
  EXPECT_NE(withErr["last_run"], "0001-01-01T00:00:00Z");
  // No jobs must give an empty array, not null.
  EXPECT_EQ(json::dump(toJSON(std::vector<JobStatus>{})), "[]");
}

// Stands in for the library scan, noting each ID and failing for chosen ones. The mutex is needed
// because jobs run on the scheduler's threads while the test reads the list.
class RecordingScan {
 public:
  // The returned function holds a pointer to this object, which must outlive the scheduler it is
  // given to.
  LibraryRescan fn() {
    return [this](const Context&, const std::string& id) -> Status {
      std::lock_guard lk(mu_);
      // Noted before the failure check, so a library whose scan fails is in the list too.
      ids_.push_back(id);
      if (failFor_.contains(id)) return fail("cannot read folder");
      return ok();
    };
  }
  std::vector<std::string> ids() const {
    std::lock_guard lk(mu_);
    return ids_;
  }
  void failFor(const std::string& id) {
    std::lock_guard lk(mu_);
    failFor_.insert(id);
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> ids_;
  std::set<std::string> failFor_;
};

// The transcoder's answer: the folders of running jobs.
struct FakeJobs {
  std::set<std::string> dirs;
  // Captures this object and not a copy of dirs, so folders added later are still seen. The match
  // is on the exact path string, and there is no lock, so dirs must be filled before a job runs.
  JobDirCheck check() {
    return [this](std::string_view path) { return dirs.contains(std::string(path)); };
  }
};

// Never fires within a test.
constexpr std::chrono::nanoseconds kNever = std::chrono::hours(100);

// The scheduler is created as a local in each test and so is destroyed before the members it
// refers to: scan, jobs, hub and log.
class SchedulerTest : public ::testing::Test {
 protected:
  opstest::DbFixture db;
  testing::LogRecorder log;
  RecordingScan scan;
  FakeJobs jobs;
  Hub hub{log};
  std::shared_ptr<Subscriber> events;
  Context ctx = Context::withCancel(Context::background());
  // Uses db.dir, so db must stay declared above it.
  std::string cacheDir = db.dir.file("cache");

  void SetUp() override {
    hub.Start();
    // Subscribing before a scheduler exists means that no event of the test can be missed.
    events = hub.Subscribe("test");
  }
  void TearDown() override { ctx.cancel(); }

  std::unique_ptr<SchedulerService> make(SchedulerOptions opts) {
    return std::make_unique<SchedulerService>(log, db.repo, scan.fn(), jobs.check(), &hub, cacheDir, opts);
  }
  // With the first-run delay and all intervals at 100 hours, a job runs only through RunNow. Tests
  // shorten just the value they are about.
  static SchedulerOptions never() { return {kNever, kNever, kNever, kNever}; }

  // The next "scheduler" event's payload; null when none comes.
  json::Json nextEvent() {
    Event ev;
    // Gives up after 5 seconds and returns null, which the callers' checks then report as a
    // failure.
    if (events->Out.pop(ev, {}, std::chrono::steady_clock::now() + 5s) != BoundedQueue<Event>::Wait::Item) return {};
    EXPECT_EQ(ev.Topic, "scheduler");
    return ev.Payload ? *ev.Payload : json::Json();
  }
};

// The job list is filled by Start. Before that the status is empty and a manual run reports
// success without scanning anything.
TEST_F(SchedulerTest, NoJobsBeforeStartThenThreeInOrder) {
  SchedulerOptions opts;
  // Holds back the first runs so that last_run is still the zero time below, while the intervals
  // keep their defaults.
  opts.firstRunDelay = kNever;
  auto s = make(opts);
  EXPECT_TRUE(s->Status().empty());
  EXPECT_TRUE(s->RunNow(ctx, "library_scan"));
  EXPECT_TRUE(scan.ids().empty());

  s->Start(ctx);
  // The order is part of what is checked: another test picks jobs out of the status by position.
  EXPECT_EQ(json::dump(toJSON(s->Status())),
            R"([{"name":"library_scan","interval":"1h0m0s","last_run":"0001-01-01T00:00:00Z"},)"
            R"({"name":"transcode_cleanup","interval":"24h0m0s","last_run":"0001-01-01T00:00:00Z"},)"
            R"({"name":"recycle_purge","interval":"24h0m0s","last_run":"0001-01-01T00:00:00Z"}])");
}

TEST_F(SchedulerTest, EveryJobRunsOnceAfterTheFirstRunDelay) {
  const std::string on = db.addLibrary("/srv/on");
  db.addLibrary("/srv/off", /*enabled=*/false);
  auto opts = never();
  opts.firstRunDelay = 20ms;
  auto s = make(opts);
  s->Start(ctx);

  std::set<std::string> announced;
  // The order in which the three jobs finish is not fixed, so the names go into a set.
  for (int i = 0; i < 3; ++i) {
    auto ev = nextEvent();
    ASSERT_TRUE(ev.is_object());
    EXPECT_EQ(json::dump(ev), json::dump(topic::schedulerRun(ev["name"].get<std::string>(), true, "")));
    announced.insert(ev["name"].get<std::string>());
  }
  EXPECT_EQ(announced, (std::set<std::string>{"library_scan", "transcode_cleanup", "recycle_purge"}));
  // Read right after the events, so a run has to be recorded in the status before it is announced.
  for (const auto& st : s->Status()) {
    EXPECT_FALSE(st.LastRun.isZero()) << st.Name;
    EXPECT_EQ(st.LastErr, "") << st.Name;
  }
  // The disabled library is not scanned.
  EXPECT_EQ(scan.ids(), std::vector<std::string>{on});
}

// The first-run delay stays at 100 hours here, so the periodic runs must not wait for it.
TEST_F(SchedulerTest, RunsAgainEveryInterval) {
  db.addLibrary("/srv/on");
  auto opts = never();
  opts.libraryScanInterval = 10ms;
  auto s = make(opts);
  s->Start(ctx);
  EXPECT_TRUE(eventually([&] { return scan.ids().size() >= 3; }));
}

// A failing library is logged and the next one is still scanned. The job as a whole counts as
// successful, in its return value and in its event.
TEST_F(SchedulerTest, ScanJobGoesOnPastAFailedLibrary) {
  const std::string a = db.addLibrary("/srv/a"), b = db.addLibrary("/srv/b");
  scan.failFor(a);
  auto s = make(never());
  s->Start(ctx);
  EXPECT_TRUE(s->RunNow(ctx, "library_scan"));
  EXPECT_EQ(scan.ids(), (std::vector<std::string>{a, b}));
  auto failed = log.named("scheduled scan failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("library"), a);
  EXPECT_EQ(failed[0].field("error"), "cannot read folder");
  EXPECT_EQ(nextEvent()["ok"], true);
}

// Dropping the table makes the purge fail. The same message must then appear in the returned
// error, the event and the job's status, while the other jobs stay untouched.
TEST_F(SchedulerTest, FailedRunIsRecordedAnnouncedAndReturned) {
  auto s = make(never());
  s->Start(ctx);
  ASSERT_TRUE(db.db->exec(ctx, "DROP TABLE `media`"));
  auto st = s->RunNow(ctx, "recycle_purge");
  ASSERT_FALSE(st);

  auto ev = nextEvent();
  EXPECT_EQ(ev["name"], "recycle_purge");
  EXPECT_EQ(ev["ok"], false);
  EXPECT_EQ(ev["error"], st.error().message());
  auto status = s->Status();
  EXPECT_EQ(status[2].LastErr, st.error().message());
  EXPECT_FALSE(status[2].LastRun.isZero());
  EXPECT_TRUE(status[0].LastRun.isZero());
}

// Names are matched exactly, including case. An unknown one is not an error, but it sends no event
// and leaves no trace in the status.
TEST_F(SchedulerTest, UnknownNameDoesNothing) {
  auto s = make(never());
  s->Start(ctx);
  EXPECT_TRUE(s->RunNow(ctx, "Library_Scan"));
  EXPECT_TRUE(s->RunNow(ctx, ""));
  Event ev;
  // Nothing should come, so a short wait that times out is the expected result.
  EXPECT_EQ(events->Out.pop(ev, {}, std::chrono::steady_clock::now() + 50ms), BoundedQueue<Event>::Wait::Timeout);
  for (const auto& st : s->Status()) EXPECT_TRUE(st.LastRun.isZero());
}

// The limit is tested from both sides, with rows recycled 29 and 31 days ago, next to one that was
// not recycled at all.
TEST_F(SchedulerTest, RecyclePurgeDeletesRowsBinnedMoreThanThirtyDaysAgo) {
  const Time now = Time::now();
  const auto day = std::chrono::nanoseconds(24h);
  const std::string live = db.addMedia("/m/live.mkv");
  const std::string recent = db.addMedia("/m/recent.mkv", now.add(-29 * day));
  const std::string old = db.addMedia("/m/old.mkv", now.add(-31 * day));
  auto s = make(never());
  s->Start(ctx);
  ASSERT_TRUE(s->RunNow(ctx, "recycle_purge"));
  EXPECT_EQ(db.mediaRows(live), 1);
  // mediaRows counts recycled rows as well, so 1 means that the row is still in the bin and 0 that
  // it is really gone.
  EXPECT_EQ(db.mediaRows(recent), 1);
  EXPECT_EQ(db.mediaRows(old), 0);
}

TEST_F(SchedulerTest, CleanupSparesTheFolderOfARunningJob) {
  const std::string hls = cacheDir + "/hls";
  fs::create_directories(hls + "/running");
  fs::create_directories(hls + "/finished");
  const Time old = Time::now().add(-std::chrono::nanoseconds(48h));
  // Both folders get the same age, so the entry in jobs.dirs is the only thing that tells them
  // apart.
  for (const char* d : {"running", "finished"}) opstest::setModified(hls + "/" + d, old);
  jobs.dirs.insert(hls + "/running");

  auto s = make(never());
  s->Start(ctx);
  ASSERT_TRUE(s->RunNow(ctx, "transcode_cleanup"));
  EXPECT_TRUE(fs::exists(hls + "/running"));
  EXPECT_FALSE(fs::exists(hls + "/finished"));
}

TEST_F(SchedulerTest, EmptyCacheDirCleanupSucceeds) {
  // Must happen before make, which passes the current value on to the scheduler.
  cacheDir.clear();
  auto s = make(never());
  s->Start(ctx);
  EXPECT_TRUE(s->RunNow(ctx, "transcode_cleanup"));
  EXPECT_EQ(nextEvent()["ok"], true);
}

// The workers are waiting on delays of 100 hours, so both ways of ending must wake them and not
// just be noticed at the next run.
TEST_F(SchedulerTest, StopOrCancellationEndsEveryWorker) {
  for (bool byCancel : {false, true}) {
    SCOPED_TRACE(byCancel ? "context cancelled" : "stopped");
    // A fresh context for each pass, apart from the fixture's, so that the cancellation in one
    // pass does not reach the other.
    auto c = Context::withCancel(Context::background());
    auto s = make(never());
    s->Start(c);
    if (byCancel)
      c.cancel();
    else {
      s->Stop();
      s->Stop();  // idempotent
    }
    // Waiting on another thread allows a limit of 10 seconds to be put on it.
    auto waited = std::async(std::launch::async, [&] { s->Wait(); });
    EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
    waited.wait();
  }
}

}  // namespace
}  // namespace corvanta::service
