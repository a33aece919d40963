// The real binary scanning a library through its API with the installed ffprobe: the scan
// route's counts and the stored records, and a server killed with SIGKILL in the middle of a
// scan, which must leave a database that passes the integrity check and holds whole rows only.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "database/db.h"
#include "support/media_test_env.h"
#include "support/server_process.h"

namespace corvanta::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// With exceptions turned off, malformed text gives a discarded value instead of throwing.
Json parse(const std::string& s) { return Json::parse(s, nullptr, false); }

class LibraryScanE2E : public ::testing::Test {
 protected:
  // Must run before call(), which dereferences srv_. A failed ASSERT here only returns from this
  // helper, so the tests wrap it in ASSERT_NO_FATAL_FAILURE to stop as well. The two settings
  // below override the same keys in env; other entries pass through.
  void start(std::map<std::string, std::string> env = {}) {
    env["ADMIN_INITIAL_PASSWORD"] = "scan-e2e-password";
    env["CORVANTA_APP_WEB_DIR"] = "";
    srv_ = std::make_unique<ServerProcess>(dir_.path().string(), env);
    ASSERT_TRUE(srv_->waitListening()) << srv_->stderrText();
    auto login = call("POST", "/api/auth/login", R"({"username":"admin","password":"scan-e2e-password"})");
    ASSERT_EQ(login.status, 200) << login.body;
    token_ = parse(login.body)["tokens"]["access_token"];
  }
  HttpReply call(const std::string& method, const std::string& target, const std::string& body = {},
                 std::chrono::milliseconds timeout = 10s) {
    std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
    // The token is still empty during the login request, which therefore goes out without the
    // header.
    if (!token_.empty()) headers["Authorization"] = "Bearer " + token_;
    return httpRequest(srv_->port(), method, target, headers, body, timeout);
  }
  std::string createLibrary(const fs::path& folder) {
    auto r = call("POST", "/api/libraries", Json{{"name", "Shows"}, {"path", folder.string()}, {"type", "tv"}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return parse(r.body).value("id", "");
  }

  // Declared before srv_ because members are destroyed in reverse order: the server object goes
  // first, then the directory it works in.
  TempDir dir_;
  std::unique_ptr<ServerProcess> srv_;
  std::string token_;
};

TEST_F(LibraryScanE2E, ScanRouteStoresProbedRecords) {
  REQUIRE_CLIPS();
  const fs::path shows = dir_.path() / "media" / "Shows";
  placeClip("av.mp4", shows / "Show" / "Show.S01E01.mp4");
  placeClip("video_only.mkv", shows / "Show" / "Show.S01E02.mkv");
  // Lies beside the two clips but must not be counted: visited is expected to be 2, not 3.
  writeFile(shows / "Show" / "readme.txt", "not a video");
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string id = createLibrary(shows);

  auto scan = call("POST", "/api/libraries/" + id + "/scan", "", 60s);
  ASSERT_EQ(scan.status, 200) << scan.body;
  // The comparison is on the exact text, so key order matters; ordered_json keeps the keys in the
  // order written here.
  EXPECT_EQ(scan.body, Json({{"library_id", id}, {"visited", 2}, {"added", 2}, {"probed", 2}}).dump());

  Json listed = parse(call("GET", "/api/libraries/" + id + "/seasons").body);
  ASSERT_EQ(listed["seasons"].size(), 1u);
  auto episodes = listed["seasons"][0]["episodes"];
  ASSERT_EQ(episodes.size(), 2u);
  EXPECT_EQ(episodes[0]["episode_num"], 1);
  EXPECT_EQ(episodes[0]["container"], "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(episodes[1]["container"], "matroska,webm");
  EXPECT_EQ(episodes[1]["width"], 640);
  EXPECT_EQ(srv_->stop(), 0);
}

TEST_F(LibraryScanE2E, KilledMidScanLeavesWholeRows) {
  REQUIRE_CLIPS();
  const fs::path shows = dir_.path() / "media" / "Shows";
  for (int i = 1; i <= 150; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Show.S01E%03d.mkv", i);
    placeClip("video_only.mkv", shows / name);
  }
  ASSERT_NO_FATAL_FAILURE(start({{"CORVANTA_MEDIA_PROBE_WORKERS", "2"}}));
  const std::string id = createLibrary(shows);

  // The scan request blocks until it is answered, so it runs on its own thread while this one
  // watches the database. Its reply is ignored, as the kill is meant to cut it off.
  std::thread client([&] { call("POST", "/api/libraries/" + id + "/scan", "", 120s); });
  database::Options opts;
  opts.DBPath = (dir_.path() / "data" / "corvanta.db").string();
  auto db = database::Open(opts, log::nop());
  ASSERT_TRUE(db.has_value()) << db.error().message();
  // A failed query or missing value gives -1, which is below 10, so the polling loop simply tries
  // again.
  auto count = [&] {
    auto v = (*db)->queryValue(Context::background(), "SELECT count(*) FROM `media`");
    return v && *v ? (*v)->asInt() : -1;
  };
  // Up to 3000 waits of 5 ms, so at least 15 seconds before giving up; it ends early at the tenth
  // row.
  for (int i = 0; i < 3000 && count() < 10; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GE(count(), 10);
  ::kill(srv_->pid(), SIGKILL);
  // Death by a signal is expected as the negated signal number, here -9, unlike the 0 of a normal
  // stop.
  EXPECT_EQ(srv_->waitExit(), -SIGKILL);
  client.join();

  auto check = (*db)->queryValue(Context::background(), "PRAGMA integrity_check");
  ASSERT_TRUE(check && *check);
  EXPECT_EQ((*check)->asText(), "ok");
  int64_t rows = 0;
  // Column indexes follow the SELECT order, so 3 is the width and 5 is created_at.
  auto st = (*db)->query(Context::background(),
                         "SELECT `library_id`, `title`, `container`, `width`, `episode_num`, `created_at` FROM `media`",
                         {}, [&](const database::Row& r) {
                           ++rows;
                           EXPECT_EQ(r.text(0), id);
                           EXPECT_EQ(r.text(1), "show");
                           EXPECT_EQ(r.text(2), "matroska,webm");
                           EXPECT_EQ(r.int64(3), 640);
                           EXPECT_GT(r.int64(4), 0);
                           EXPECT_FALSE(r.isNull(5));
                         });
  ASSERT_TRUE(st.has_value()) << st.error().message();
  // At least ten rows were already visible before the kill, so fewer now would mean stored rows
  // were lost.
  EXPECT_GE(rows, 10);
  EXPECT_LT(rows, 150);  // it was a scan in progress
}

}  // namespace
}  // namespace corvanta::testing
