// Killing the server (SIGKILL) while it writes must leave a database that opens and passes
// SQLite's integrity check, and keeps every account whose registration was answered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "support/server_process.h"

using namespace corvanta::testing;

namespace {

// The comparison at the end runs one way only: each confirmed name must be stored, but a stored
// name without a confirmation is fine, since the kill can fall between the commit and the reply.
TEST(CrashSafety, SigkillDuringWritesLeavesAConsistentDatabase) {
  TempDir dir;
  ServerProcess srv(dir.path());
  ASSERT_TRUE(srv.waitListening()) << srv.stderrText();

  std::atomic<bool> stop{false};
  std::mutex mu;
  std::set<std::string> answered;  // accounts whose creation the server confirmed
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop && i < 5000; ++i) {
        // Worker and counter make each name unique, such as user2_17, so no registration is turned
        // down as a duplicate.
        std::string name = "user" + std::to_string(w) + "_" + std::to_string(i);
        auto r = httpRequest(srv.port(), "POST", "/api/auth/register", {{"Content-Type", "application/json"}},
                             R"({"username":")" + name + R"(","password":"secret123"})", std::chrono::seconds(5));
        if (r.status == 200 || r.status == 201) {
          std::lock_guard lk(mu);
          answered.insert(name);
        }
      }
    });
  }
  // Let writes pile up, then kill without warning.
  for (int i = 0; i < 200; ++i) {
    {
      // The lock is released before the sleep so that writers can record names. The wait ends at
      // 40 names or after 200 rounds of 20 ms, about four seconds.
      std::lock_guard lk(mu);
      if (answered.size() >= 40) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(srv.stop(SIGKILL), -SIGKILL);
  // The flag is set only after the kill, so the writers are still sending requests when the server
  // dies.
  stop = true;
  for (auto& t : writers) t.join();
  ASSERT_FALSE(answered.empty()) << "no registration was answered: " << srv.stderrText();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("data/corvanta.db").c_str(), &db), SQLITE_OK);
  std::string integrity;
  // A sound database gives the single row "ok"; otherwise the rows describe problems, and joining
  // them makes the comparison fail and show them.
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* out, int, char** vals, char**) {
        *static_cast<std::string*>(out) += vals[0] ? vals[0] : "";
        return 0;
      },
      &integrity, nullptr);
  EXPECT_EQ(integrity, "ok");
  std::set<std::string> stored;
  sqlite3_exec(
      db, "SELECT username FROM users",
      [](void* out, int, char** vals, char**) {
        static_cast<std::set<std::string>*>(out)->insert(vals[0]);
        return 0;
      },
      &stored, nullptr);
  sqlite3_close(db);
  for (const auto& name : answered) EXPECT_TRUE(stored.count(name)) << name << " was confirmed but lost";
}

}  // namespace
