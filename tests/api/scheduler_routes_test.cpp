// The scheduler's two route families and the event-stream route through the real router and
// guards, over the real containers and a temporary database. The guards themselves are in
// guard_table_test.
#include <filesystem>

#include "api/api_fixture.h"
#include "service/scheduler.h"
#include "unit/ops_fixtures.h"

namespace corvanta::apitest {
namespace {

namespace fs = std::filesystem;

// Exercises the scheduler's endpoints with two accounts made in SetUp, an admin and a plain
// viewer, and compares many answers as exact text. A test calls startScheduler itself, because the
// job list is empty until then and one test checks that state. Jobs are later picked by position,
// so the order in this list matters: transcode_cleanup is index 1 and recycle_purge is index 2. A
// job that has not run shows the year 0001 time and has no last_err key.
const char* const kJobsBeforeAnyRun =
    R"([{"name":"library_scan","interval":"1h0m0s","last_run":"0001-01-01T00:00:00Z"},)"
    R"({"name":"transcode_cleanup","interval":"24h0m0s","last_run":"0001-01-01T00:00:00Z"},)"
    R"({"name":"recycle_purge","interval":"24h0m0s","last_run":"0001-01-01T00:00:00Z"}])";
// The envelope family puts this before the error text; cutting it off leaves the bare text that
// the plain family returns.
const std::string kRunFailed = "任务执行失败: ";

class SchedulerRoutes : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    admin = tokenFor(makeUser("root", "admin"));
    user = tokenFor(makeUser("viewer"));
  }
  // The scheduler as Boot starts it; its first runs are 15 s away.
  void startScheduler() { svc_->Scheduler.Start(svc_->stopContext()); }
  // Makes every run of recycle_purge fail: its table is gone.
  void breakPurge() { ASSERT_TRUE(db_->exec(Context::background(), "DROP TABLE `media`")); }

  std::string admin, user;
};

TEST_F(SchedulerRoutes, StatusInBothFamilies) {
  // Before the scheduler has started there are no jobs.
  EXPECT_EQ(call("GET", "/api/scheduler/tasks", "", user).body, R"({"code":0,"message":"ok","data":[]})");

  startScheduler();
  for (const char* path : {"/api/scheduler/tasks", "/api/scheduler/status"}) {
    auto r = call("GET", path, "", user);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body, std::string(R"({"code":0,"message":"ok","data":)") + kJobsBeforeAnyRun + "}") << path;
  }
  // This family answers without the code and message wrapper, with the list under jobs.
  auto plain = call("GET", "/api/admin/scheduler", "", admin);
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, std::string(R"({"jobs":)") + kJobsBeforeAnyRun + "}");
}

TEST_F(SchedulerRoutes, RunsThatMatchNoJobChangeNothing) {
  startScheduler();
  auto envelope = call("POST", "/api/scheduler/tasks/no_such_job/run", "", admin);
  EXPECT_EQ(envelope.status, 200);
  EXPECT_EQ(envelope.body, R"({"code":0,"message":"任务已触发执行","data":null})");
  auto plain = call("POST", "/api/admin/scheduler/no_such_job/run", "", admin);
  EXPECT_EQ(plain.status, 204);
  EXPECT_EQ(plain.body, "");
  // An unknown name is answered like a success above, so this comparison is what shows that no job
  // ran and no entry was added.
  EXPECT_EQ(call("GET", "/api/admin/scheduler", "", admin).body, std::string(R"({"jobs":)") + kJobsBeforeAnyRun + "}");
}

TEST_F(SchedulerRoutes, RunIsOverBeforeTheAnswer) {
  startScheduler();
  const std::string job = dir_.file("cache/hls/old-job");
  fs::create_directories(job);
  // The age must be set after the folder exists; 48 hours back makes it old enough for
  // transcode_cleanup to remove.
  opstest::setModified(job, Time::now().add(-std::chrono::nanoseconds(std::chrono::hours(48))));

  auto r = call("POST", "/api/admin/scheduler/transcode_cleanup/run", "", admin);
  EXPECT_EQ(r.status, 204);
  // There is no waiting here, so the check passes only if the run finished before the 204 was
  // sent.
  EXPECT_FALSE(fs::exists(job));
  auto status = call("GET", "/api/admin/scheduler", "", admin).json();
  EXPECT_NE(status["jobs"][1]["last_run"], "0001-01-01T00:00:00Z");
  // After a good run the key is left out, not sent as an empty string.
  EXPECT_FALSE(status["jobs"][1].contains("last_err"));

  auto envelope = call("POST", "/api/scheduler/tasks/recycle_purge/run", "", admin);
  EXPECT_EQ(envelope.body, R"({"code":0,"message":"任务已触发执行","data":null})");
  EXPECT_NE(call("GET", "/api/scheduler/status", "", user).json()["data"][2]["last_run"], "0001-01-01T00:00:00Z");
}

TEST_F(SchedulerRoutes, FailedRunAnswersEachFamilyInItsOwnWay) {
  startScheduler();
  breakPurge();

  auto envelope = call("POST", "/api/scheduler/tasks/recycle_purge/run", "", admin);
  EXPECT_EQ(envelope.status, 400);
  auto e = envelope.json();
  EXPECT_EQ(e["code"], 50001);
  const std::string message = e["message"];
  // Stops the test on a wrong prefix, since the substr below would throw on a message shorter than
  // it.
  ASSERT_TRUE(message.starts_with(kRunFailed)) << message;
  EXPECT_TRUE(e["data"].is_null());
  const std::string errText = message.substr(kRunFailed.size());
  EXPECT_NE(errText.find("media"), std::string::npos) << errText;

  auto plain = call("POST", "/api/admin/scheduler/recycle_purge/run", "", admin);
  EXPECT_EQ(plain.status, 500);
  // The second run fails on the same missing table, so its text must equal the first one exactly,
  // without the prefix.
  EXPECT_EQ(plain.json(), Json({{"error", errText}}));

  EXPECT_EQ(call("GET", "/api/scheduler/status", "", user).json()["data"][2]["last_err"], errText);
}

TEST_F(SchedulerRoutes, EventStreamTakesTheTokenFromHeaderOrQuery) {
  for (bool inQuery : {false, true}) {
    SCOPED_TRACE(inQuery ? "token query key" : "Authorization header");
    http::TestRequest req;
    req.target = inQuery ? "/api/events?token=" + user : "/api/events";
    if (!inQuery) req.headers.emplace("Authorization", "Bearer " + user);
    req.maxStreamWrites = 1;  // the client leaves after the first event
    auto r = http::perform(*router_, req);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.header("Connection"), "keep-alive");
    EXPECT_EQ(r.header("X-Accel-Buffering"), "no");
    ASSERT_EQ(r.writes.size(), 1u);
    // An empty line ends an event in this format, so the closing pair of newlines is part of what
    // a client needs.
    EXPECT_EQ(r.writes[0], "event:connected\ndata:{\"status\":\"ok\"}\n\n");
  }
}

}  // namespace
}  // namespace corvanta::apitest
