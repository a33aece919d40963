// The real binary: start-up, the front end and fallbacks, stop on signals, start-up failures.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/server_process.h"
#include "support/test_files.h"

using namespace corvanta::testing;
namespace fs = std::filesystem;

namespace {

// Runs the server as a child process in a temporary directory and judges it from outside, by its
// HTTP replies, exit code, log on stderr and the files it leaves. The fixture writes a small web
// tree, which the first test serves by naming its folder in the environment. Tests of a working
// server wait until it listens before sending requests; tests of a failing one wait for its exit
// before reading the log.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("web/index.html", "<html>app</html>");
    dir.write("web/assets/app.js", "console.log(1)");
    dir.write("web/favicon.ico", "ICO");
  }
  TempDir dir;
};

TEST_F(ShellTest, ServesHealthVersionFrontEndAndFallbacks) {
  ServerProcess srv(dir.path(), {{"CORVANTA_APP_WEB_DIR", dir.file("web")}});
  ASSERT_TRUE(srv.waitListening()) << srv.stderrText();

  auto health = httpRequest(srv.port(), "GET", "/api/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
  EXPECT_EQ(health.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(httpRequest(srv.port(), "GET", "/api/version").body, R"({"name":"Corvanta","version":"0.1.0"})");

  // Outside /api an unknown path answers 200 with index.html, even for a missing asset, while an
  // unknown API route stays a plain 404.
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/api/nosuchthing", 404, "404 page not found"},
      {"POST", "/api/health", 404, "404 page not found"},  // wrong method: fallback, not 405
      {"GET", "/library/123", 200, "<html>app</html>"},
      {"GET", "/assets/app.js", 200, "console.log(1)"},
      {"GET", "/assets/missing.js", 200, "<html>app</html>"},
      {"GET", "/favicon.ico", 200, "ICO"},
  };
  for (const auto& c : cases) {
    auto r = httpRequest(srv.port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
  }
  // A path ending in /index.html is redirected before any lookup falls back, although the web tree
  // has no x folder.
  EXPECT_EQ(httpRequest(srv.port(), "GET", "/x/index.html").status, 301);
  // Dot-dot segments are refused outright; the index.html fallback that other unknown paths get
  // does not apply.
  EXPECT_EQ(httpRequest(srv.port(), "GET", "/assets/../../etc/passwd").status, 400);

  // Every exchange is in the access log with its status.
  EXPECT_TRUE(srv.waitForLog(R"("msg":"http","method":"GET","path":"/library/123","status":200)"));
  EXPECT_EQ(srv.stop(SIGTERM), 0);
}

// The same kind of path that gets index.html in the first test gets the 404 of an unknown API
// route here.
TEST_F(ShellTest, NoWebDirAnswers404OutsideApi) {
  ServerProcess srv(dir.path(), {{"CORVANTA_APP_WEB_DIR", ""}});
  ASSERT_TRUE(srv.waitListening()) << srv.stderrText();
  // An empty variable counts as unset: the default ./web/dist does not exist here.
  auto r = httpRequest(srv.port(), "GET", "/library/1");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found");
}

TEST_F(ShellTest, StartsAndStopsInOrder) {
  ServerProcess srv(dir.path());
  ASSERT_TRUE(srv.waitListening()) << srv.stderrText();
  // With no settings given, the database and cache land under the server's working directory.
  EXPECT_TRUE(fs::exists(dir.file("data/corvanta.db")));
  EXPECT_TRUE(fs::is_directory(dir.file("cache")));
  auto secret = readFile(dir.file("data/.jwt_secret"));
  EXPECT_EQ(secret.size(), 64u);

  EXPECT_EQ(srv.stop(SIGINT), 0);
  auto log = srv.stderrText();
  // Gives the offset of the first log entry with exactly this message, so comparing offsets
  // compares order in time. Matching the key and both quotes keeps "listening" from being found
  // inside a longer text.
  auto at = [&](const char* msg) { return log.find(std::string("\"msg\":\"") + msg + "\""); };
  ASSERT_NE(at("starting Corvanta"), std::string::npos) << log;
  EXPECT_LT(at("starting Corvanta"), at("listening"));
  EXPECT_LT(at("listening"), at("shutdown requested"));
  EXPECT_LT(at("shutdown requested"), at("Corvanta stopped"));
  EXPECT_NE(log.find(R"("port":)"), std::string::npos);

  // A second start reuses the secret.
  ServerProcess again(dir.path());
  ASSERT_TRUE(again.waitListening());
  EXPECT_EQ(readFile(dir.file("data/.jwt_secret")), secret);
}

TEST_F(ShellTest, DatabaseDirectoryIsCreatedWhenDataDirMoves) {
  // data_dir elsewhere, db_path at its default ./data/corvanta.db: both folders must exist.
  ServerProcess srv(dir.path(), {{"CORVANTA_APP_DATA_DIR", dir.file("elsewhere")}});
  ASSERT_TRUE(srv.waitListening()) << srv.stderrText();
  EXPECT_TRUE(fs::exists(dir.file("data/corvanta.db")));
  // The secret follows the data directory while the database stays at its own default path.
  EXPECT_TRUE(fs::exists(dir.file("elsewhere/.jwt_secret")));
}

TEST_F(ShellTest, PortInUseEndsWithListenFailed) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Zeroed, so the port is 0 and the kernel picks a free one; getsockname reads it back for the
  // server to collide with.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening matters: on Linux, two sockets that both set SO_REUSEADDR may bind the same port as
  // long as neither listens.
  ASSERT_EQ(::listen(s, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ServerProcess srv(dir.path(), {}, ntohs(a.sin_port));
  EXPECT_EQ(srv.waitExit(), 1);
  EXPECT_NE(srv.stderrText().find("listen failed"), std::string::npos) << srv.stderrText();
  ::close(s);
}

TEST_F(ShellTest, StartUpFailuresExitOneAndTouchNoData) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> prepare;
    std::map<std::string, std::string> env;
    std::string words;
  };
  // Each case breaks a different stage of start-up. The data directory is blocked by a regular
  // file in its path rather than by permissions, which would not stop a test run as root.
  std::vector<Case> cases = {
      {"malformed config", [](const TempDir& d) { d.write("config.yaml", "app: [unclosed\n"); }, {},
       "config load failed: read main config"},
      {"wrong type", [](const TempDir&) {}, {{"CORVANTA_APP_PORT", "abc"}}, "config load failed: decode config"},
      {"data dir under a file", [](const TempDir& d) { d.write("blocker", "x"); },
       {{"CORVANTA_APP_DATA_DIR", "blocker/data"}}, "create dir failed"},
      {"not a database", [](const TempDir& d) { d.write("data/corvanta.db", std::string(4096, 'x')); }, {},
       "database open failed"},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case keeps one case's broken files from failing the next.
    TempDir d;
    c.prepare(d);
    // Stays empty unless the case planted a database file. For the 4096 bytes of 'x' the later
    // comparison shows that the failed open neither replaced nor altered them.
    std::string before = fs::exists(d.file("data/corvanta.db")) ? readFile(d.file("data/corvanta.db")) : "";
    ServerProcess srv(d.path(), c.env);
    EXPECT_EQ(srv.waitExit(), 1) << c.name;
    EXPECT_NE(srv.stderrText().find(c.words), std::string::npos) << c.name << ": " << srv.stderrText();
    if (!before.empty()) {
      EXPECT_EQ(readFile(d.file("data/corvanta.db")), before) << c.name;
    }
  }
}

}  // namespace
