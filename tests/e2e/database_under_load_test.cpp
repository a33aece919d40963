// The real binary's database under load: reads answer while the writer is held by a long
// write, and a mixed load of sign-ins, reads and writes ended by SIGKILL leaves a file that
// passes SQLite's integrity check and keeps every write the server confirmed.
// The load lasts CORVANTA_SOAK_SECONDS (default 60).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/server_process.h"

using namespace corvanta::testing;
using Json = nlohmann::json;

namespace {

const std::string kPassword = "load-test-password";

std::map<std::string, std::string> serverEnv(std::map<std::string, std::string> extra = {}) {
  extra["ADMIN_INITIAL_PASSWORD"] = kPassword;
  extra["CORVANTA_APP_WEB_DIR"] = "";
  return extra;
}

HttpReply call(int port, const std::string& method, const std::string& target, const std::string& token,
               const std::string& body = {}, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::map<std::string, std::string> headers;
  if (!token.empty()) headers["Authorization"] = "Bearer " + token;
  if (!body.empty()) headers["Content-Type"] = "application/json";
  return httpRequest(port, method, target, headers, body, timeout);
}

// The access token of a fresh sign-in as the seeded administrator; "" when it failed.
std::string signIn(int port) {
  auto r = call(port, "POST", "/api/auth/login", "", R"({"username":"admin","password":")" + kPassword + R"("})");
  if (r.status != 200) return "";
  auto body = Json::parse(r.body, nullptr, false);
  return body.is_discarded() ? "" : body["tokens"].value("access_token", "");
}

// The test's own connection to the server's file.
class DirectDb {
 public:
  explicit DirectDb(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 10000);
  }
  ~DirectDb() { sqlite3_close(db_); }
  bool exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
    sqlite3_free(err);
    return rc == SQLITE_OK;
  }
  // Every row of sql as its columns joined by "|".
  std::set<std::string> rows(const char* sql) {
    std::set<std::string> out;
    sqlite3_exec(
        db_, sql,
        [](void* to, int n, char** vals, char**) {
          std::string row;
          for (int i = 0; i < n; ++i) {
            if (i) row += '|';
            row += vals[i] ? vals[i] : "";
          }
          static_cast<std::set<std::string>*>(to)->insert(row);
          return 0;
        },
        &out, nullptr);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(DatabaseUnderLoad, ReadsAnswerWhileALongWriteHoldsTheWriter) {
  TempDir dir;
  // A server write that finds the file locked waits up to busy_timeout, holding the writer.
  ServerProcess srv(dir.path(), serverEnv({{"CORVANTA_DATABASE_BUSY_TIMEOUT", "30000"}}));
  ASSERT_TRUE(srv.waitListening()) << srv.stderrText();
  const std::string token = signIn(srv.port());
  ASSERT_FALSE(token.empty()) << srv.stderrText();

  DirectDb outside(dir.file("data/corvanta.db"));
  ASSERT_TRUE(outside.exec("BEGIN IMMEDIATE"));
  std::atomic<int> writeStatus{-1};
  std::thread write([&] {
    writeStatus = call(srv.port(), "POST", "/api/playlists", token, R"({"name":"held"})", std::chrono::seconds(60))
                      .status;
  });
  // No event tells when the write reaches the lock, so reads go on for a while; every one
  // must answer well inside the time the write waits.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int reads = 0, failed = 0;
  while (std::chrono::steady_clock::now() < until && failed < 3) {
    for (const char* target : {"/api/me", "/api/libraries"}) {
      auto r = call(srv.port(), "GET", target, token, "", std::chrono::seconds(3));
      if (r.status != 200) ++failed;
      EXPECT_EQ(r.status, 200) << target << " after " << reads << " reads: " << r.body;
    }
    ++reads;
  }
  EXPECT_EQ(writeStatus.load(), -1) << "the write was not held";

  EXPECT_TRUE(outside.exec("ROLLBACK"));
  write.join();
  EXPECT_EQ(writeStatus.load(), 200);
  auto lists = call(srv.port(), "GET", "/api/playlists", token);
  EXPECT_NE(lists.body.find("\"held\""), std::string::npos) << lists.body;
  EXPECT_EQ(srv.stop(SIGTERM), 0);
}

// What the server confirmed (2xx), by kind, as rows of the tables they are stored in.
struct Confirmed {
  std::mutex mu;
  std::set<std::string> playlists, items, favourites, history;
  std::atomic<int> reads{0}, signIns{0};
  void add(std::set<std::string>& to, std::string row) {
    std::lock_guard lk(mu);
    to.insert(std::move(row));
  }
};

// One client of the mixed load: sign-ins now and then, reads, and writes that each touch a
// row of their own, so that every confirmed one must be found afterwards.
void loadWorker(int port, int w, const std::atomic<bool>& stop, Confirmed& out) {
  std::string token = signIn(port);
  std::string playlist;
  for (int i = 0; !stop && !token.empty(); ++i) {
    std::string media = "m";
    media.append(std::to_string(w)).append("-").append(std::to_string(i));
    switch (i % 8) {
      case 0:
        if (i % 40 == 0) {  // bcrypt makes sign-ins costly: fewer of them
          if (auto fresh = signIn(port); !fresh.empty()) token = fresh, ++out.signIns;
        }
        break;
      case 1:
      case 5:
        if (call(port, "GET", i % 8 == 1 ? "/api/me" : "/api/playlists", token).status == 200) ++out.reads;
        break;
      case 2: {
        auto r = call(port, "POST", "/api/playlists", token, R"({"name":"p)" + media + R"("})");
        auto id = Json::parse(r.body, nullptr, false);
        if (r.status == 200 && id.is_object() && id.contains("id")) {
          playlist = id["id"];
          out.add(out.playlists, playlist + "|p" + media);
        }
        break;
      }
      case 3:
        if (!playlist.empty() &&
            call(port, "POST", "/api/playlists/" + playlist + "/items", token, R"({"media_id":")" + media + R"("})")
                    .status == 204)
          out.add(out.items, playlist + "|" + media);
        break;
      case 4:
        if (call(port, "POST", "/api/favourites/" + media, token).body == R"({"favourite":true})")
          out.add(out.favourites, media);
        break;
      case 6:
        if (call(port, "POST", "/api/history", token, R"({"media_id":")" + media + R"(","position_ms":)" +
                                                          std::to_string(i) + "}")
                .status == 204)
          out.add(out.history, media + "|" + std::to_string(i));
        break;
      default:
        if (call(port, "GET", "/api/media?q=m", token).status == 200) ++out.reads;
    }
  }
}

int soakSeconds() {
  const char* s = std::getenv("CORVANTA_SOAK_SECONDS");
  int n = s ? std::atoi(s) : 0;
  return n > 0 ? n : 60;
}

TEST(DatabaseUnderLoad, SoakEndedBySigkillKeepsEveryConfirmedWrite) {
  TempDir dir;
  Confirmed confirmed;
  {
    ServerProcess srv(dir.path(), serverEnv());
    ASSERT_TRUE(srv.waitListening()) << srv.stderrText();
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w) workers.emplace_back(loadWorker, srv.port(), w, std::cref(stop), std::ref(confirmed));
    std::this_thread::sleep_for(std::chrono::seconds(soakSeconds()));  // the load's length is the point
    // Killed in the middle of the load, without warning.
    EXPECT_EQ(srv.stop(SIGKILL), -SIGKILL);
    stop = true;
    for (auto& t : workers) t.join();
  }
  EXPECT_GT(confirmed.reads.load(), 0);
  for (auto* kind : {&confirmed.playlists, &confirmed.items, &confirmed.favourites, &confirmed.history})
    EXPECT_FALSE(kind->empty()) << "a kind of write was never confirmed";

  {
    ServerProcess again(dir.path(), serverEnv());
    ASSERT_TRUE(again.waitListening()) << again.stderrText();
    const std::string token = signIn(again.port());
    EXPECT_EQ(call(again.port(), "GET", "/api/me", token).status, 200);
    EXPECT_EQ(again.stop(SIGTERM), 0);
  }

  DirectDb db(dir.file("data/corvanta.db"));
  EXPECT_EQ(db.rows("PRAGMA integrity_check"), std::set<std::string>{"ok"});
  const std::tuple<std::set<std::string>*, const char*, const char*> checks[] = {
      {&confirmed.playlists, "playlists", "SELECT id || '|' || name FROM playlists"},
      {&confirmed.items, "playlist items", "SELECT playlist_id || '|' || media_id FROM playlist_items"},
      {&confirmed.favourites, "favourites", "SELECT media_id FROM favorites"},
      {&confirmed.history, "history", "SELECT media_id || '|' || position_ms FROM playback_histories"},
  };
  for (const auto& [want, kind, sql] : checks) {
    const auto stored = db.rows(sql);
    int lost = 0;
    for (const auto& row : *want)
      if (!stored.count(row) && ++lost <= 5) ADD_FAILURE() << kind << " " << row << " was confirmed but is missing";
    EXPECT_EQ(lost, 0) << kind << ": " << lost << " of " << want->size() << " confirmed writes missing";
  }
  std::printf("soak: %d s, %d reads, %d sign-ins, %zu playlists, %zu items, %zu favourites, %zu history\n",
              soakSeconds(), confirmed.reads.load(), confirmed.signIns.load(), confirmed.playlists.size(),
              confirmed.items.size(), confirmed.favourites.size(), confirmed.history.size());
}

}  // namespace
