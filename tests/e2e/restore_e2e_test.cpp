// Restoring a backup while clients keep writing: once the restore is answered no write is
// accepted (503 with the restart notice), the file on disk is exactly the backup and passes
// SQLite's integrity check, and the restarted server runs on it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "support/server_process.h"
#include "support/eventually.h"

using namespace corvanta::testing;
using Json = nlohmann::json;

namespace {

// Drives one server through a backup, a burst of registrations from four threads and a restore,
// then reads its database file and starts a second server in the same directory. The main thread
// posts the restore and raises a flag; the writers read that flag before each request and sort the
// replies into shared atomic counters. The backup has to come before the writers start, and the
// file is read once the server has stopped.
constexpr const char* kPassword = "restore-e2e-password";
constexpr const char* kRestoredBody = R"({"error":"database restored — restart the server to apply"})";

HttpReply post(int port, const std::string& target, const std::string& body, const std::string& token = {}) {
  std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
  if (!token.empty()) headers["Authorization"] = "Bearer " + token;
  return httpRequest(port, "POST", target, headers, body, std::chrono::seconds(10));
}

HttpReply registerUser(int port, const std::string& name) {
  return post(port, "/api/auth/register", R"({"username":")" + name + R"(","password":"secret123"})");
}

// Uses EXPECT because a fatal ASSERT needs a function returning void. A body that is not JSON
// gives an empty token, which the check on the restarted server looks for.
std::string adminToken(int port) {
  auto login = post(port, "/api/auth/login", std::string(R"({"username":"admin","password":")") + kPassword + "\"}");
  EXPECT_EQ(login.status, 200) << login.body;
  auto j = Json::parse(login.body, nullptr, false);
  return j.is_discarded() ? "" : j["tokens"]["access_token"].get<std::string>();
}

// Rows of the one-column query, or the integrity check's lines.
std::vector<std::string> column(const std::string& file, const char* sql) {
  // A read-only open fails on a missing file instead of creating an empty one.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> out;
  // The lambda captures nothing so that it converts to a C callback; rows reach the vector through
  // the void pointer, with NULL stored as an empty string.
  sqlite3_exec(
      db, sql,
      [](void* o, int, char** vals, char**) {
        static_cast<std::vector<std::string>*>(o)->push_back(vals[0] ? vals[0] : "");
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

TEST(RestoreE2E, WritesStopAtTheRestoreAndTheRestartRunsOnTheBackup) {
  TempDir dir;
  const std::map<std::string, std::string> env{{"ADMIN_INITIAL_PASSWORD", kPassword}, {"CORVANTA_APP_WEB_DIR", ""}};
  const std::string dbFile = dir.file("data/corvanta.db");
  {
    ServerProcess srv(dir.path(), env);
    ASSERT_TRUE(srv.waitListening()) << srv.stderrText();
    const std::string token = adminToken(srv.port());
    auto backup = post(srv.port(), "/api/admin/backups", "", token);
    ASSERT_EQ(backup.status, 200) << backup.body;
    const std::string name = Json::parse(backup.body)["filename"];

    std::atomic<bool> restored{false}, stop{false};
    std::atomic<int> acceptedAfterRestore{0}, refusedAfterRestore{0}, accepted{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      // w is captured by value because the loop changes it while the threads run; names such as
      // u0_0 and u3_17 then never collide.
      writers.emplace_back([&, w] {
        for (int i = 0; !stop && i < 5000; ++i) {
          const bool after = restored;  // the restore was answered before this request left
          auto r = registerUser(srv.port(), std::string("u").append(std::to_string(w)).append("_").append(std::to_string(i)));
          if (r.status == 200 || r.status == 201) ++accepted;
          if (after && (r.status == 200 || r.status == 201)) ++acceptedAfterRestore;
          if (after && r.status == 503 && r.body == kRestoredBody) ++refusedAfterRestore;
        }
      });
    }
    // Twenty accepted writes show that the restore meets live traffic. The result is checked
    // later, as returning with joinable threads would call std::terminate.
    const bool busy = eventually([&] { return accepted >= 20; }, std::chrono::seconds(20));
    auto restore = post(srv.port(), "/api/admin/backups/restore?filename=" + name, "", token);
    restored = true;
    EXPECT_EQ(restore.status, 200) << restore.body << srv.stderrText();  // writers still run: no early return
    EXPECT_TRUE(busy) << "writers never got going";
    // Without refusals to count, zero accepted writes could also mean that no request was sent.
    EXPECT_TRUE(eventually([&] { return refusedAfterRestore >= 20; }, std::chrono::seconds(20)));
    stop = true;
    for (auto& t : writers) t.join();
    EXPECT_EQ(acceptedAfterRestore, 0);
    EXPECT_EQ(srv.stop(SIGTERM), 0) << srv.stderrText();
  }
  EXPECT_EQ(column(dbFile, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  // The backup predates every registration, so the seeded admin is the one user expected.
  EXPECT_EQ(column(dbFile, "SELECT username FROM users"), std::vector<std::string>{"admin"})
      << "the file holds writes made after the backup";

  ServerProcess again(dir.path(), env);
  ASSERT_TRUE(again.waitListening()) << again.stderrText();
  EXPECT_FALSE(adminToken(again.port()).empty());
  EXPECT_EQ(registerUser(again.port(), "after-restart").status, 200);
  EXPECT_EQ(again.stop(SIGTERM), 0);
  EXPECT_EQ(column(dbFile, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
