// Backup routes over the real database file: listing, creation, the name rules of delete and
// restore, and a restore that leaves the restored file alone until the restart while every
// later database request answers 503.
#include <sqlite3.h>

#include <filesystem>
#include <regex>

#include "api/media_api_fixture.h"
#include "service/backup.h"

namespace corvanta::apitest {
namespace {

class BackupsApi : public MediaApiTest {
 protected:
  void SetUp() override {
    MediaApiTest::SetUp();
    cfg_.Database.DBPath = dir_.file("corvanta.db");  // the file the fixture opened
    // The services were built before the path was set, so they are built again to work on the real
    // file.
    rebuild();
  }
  std::string backups() const { return cfg_.App.DataDir + "/backups"; }
  Answer create() { return req("POST", "/api/admin/backups"); }
};

// Counts the users in a database file through a separate connection, so the result does not depend
// on the server's own, which is closed after a restore. Read-only mode also means that a missing
// file is not created. A failed query leaves the result at -1.
int64_t usersIn(const std::string& file) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  int64_t n = -1;
  sqlite3_exec(
      db, "SELECT count(*) FROM users",
      [](void* out, int, char** vals, char**) {
        *static_cast<int64_t*>(out) = std::stoll(vals[0]);
        return 0;
      },
      &n, nullptr);
  // SQLite normally hands back a handle even when opening fails, so it is closed in either case.
  sqlite3_close(db);
  return n;
}

TEST_F(BackupsApi, CreateAndList) {
  auto empty = req("GET", "/api/admin/backups");
  EXPECT_EQ(empty.status, 200);
  // An empty list is written as null and not as [].
  EXPECT_EQ(empty.body, R"({"items":null})");

  auto made = create();
  ASSERT_EQ(made.status, 200) << made.body;
  const Json b = made.json();
  EXPECT_TRUE(std::regex_match(b["filename"].get<std::string>(), std::regex(R"(corvanta_\d{8}_\d{6}\.db)")));
  EXPECT_EQ(b["path"], backups() + "/" + b["filename"].get<std::string>());
  EXPECT_GT(b["size"].get<int64_t>(), 0);
  // The fixture leaves two users in the database, and the copy must hold both.
  EXPECT_EQ(usersIn(b["path"]), 2);
  EXPECT_EQ(std::filesystem::status(backups()).permissions(), std::filesystem::perms(0755));

  // A name already taken (the same second) fails with the database's own message.
  const Time now = Time::now();
  // Takes the names of the current second and the two after it, so the next request meets a used
  // name even if the clock moves on: starting at second 10, the names for 10, 11 and 12 are gone.
  // With an error code passed, copy_file reports an existing target instead of throwing.
  for (int64_t s = 0; s < 3; ++s) {
    std::error_code taken;  // the backup made above may hold one of these names already
    std::filesystem::copy_file(b["path"].get<std::string>(),
                               backups() + "/" + service::backupFileName(Time::fromUnixNanos(now.unixNanos() + s * 1'000'000'000)),
                               taken);
  }
  auto taken = create();
  EXPECT_EQ(taken.status, 500);
  EXPECT_TRUE(taken.json()["error"].get<std::string>().starts_with("VACUUM INTO failed: ")) << taken.body;

  // Anything ending in .db is listed, newest first; other names and folders are not.
  std::filesystem::create_directories(backups() + "/folder.db");
  std::ofstream(backups() + "/notes.txt") << "x";
  std::ofstream(backups() + "/by-hand.db") << "x";
  // An hour in the future makes this file the newest, whatever the times of the copies.
  std::filesystem::last_write_time(backups() + "/by-hand.db",
                                   std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  auto listed = req("GET", "/api/admin/backups").json()["items"];
  // The three names taken above plus by-hand.db make four. The first backup adds a fifth only when
  // its name is not among the three.
  ASSERT_GE(listed.size(), 4u);
  EXPECT_EQ(listed[0]["filename"], "by-hand.db");
  for (const auto& item : listed) {
    EXPECT_NE(item["filename"], "folder.db");
    EXPECT_TRUE(item["filename"].get<std::string>().ends_with(".db"));
  }
}

TEST_F(BackupsApi, NamesFromOutsideAreConfinedToTheFolder) {
  std::filesystem::create_directories(backups() + "/sub.db");
  std::ofstream(dir_.file("data/victim.db")) << "keep";
  // The link sits inside the folder but leads out of it, so following it would reach victim.db.
  std::filesystem::create_symlink(dir_.file("data/victim.db"), backups() + "/link.db");
  // "%2F" decodes to a slash and "%00" to a zero byte. Two dots are refused even inside a plain
  // name such as "x..y.db". The last two names are well formed, and are refused for being a folder
  // and a link.
  struct Case {
    const char* query;  // after ?filename=
    const char* error;
  } cases[] = {
      {"", "invalid filename"},          {"..%2Fvictim.db", "invalid filename"}, {"a%2Fb.db", "invalid filename"},
      {"x..y.db", "invalid filename"},   {"a%00b.db", "invalid filename"},       {"sub.db", "invalid filename"},
      {"link.db", "invalid filename"},
  };
  for (const auto& c : cases) {
    auto del = req("DELETE", std::string("/api/admin/backups?filename=") + c.query);
    EXPECT_EQ(del.status, 400) << c.query;
    EXPECT_EQ(del.json()["error"], c.error) << c.query;
  }
  // Restore reports a folder or a link as not found, just like a name that does not exist, whereas
  // delete calls the first two invalid.
  for (const char* q : {"sub.db", "link.db", "nope.db"}) {
    auto res = req("POST", std::string("/api/admin/backups/restore?filename=") + q);
    EXPECT_EQ(res.status, 400) << q;
    EXPECT_EQ(res.json()["error"], std::string("backup not found: ") + q);
  }
  // A name with a path in it fails the name check, so the answer is not "backup not found".
  EXPECT_EQ(req("POST", "/api/admin/backups/restore?filename=..%2Fvictim.db").json()["error"], "invalid filename");
  EXPECT_TRUE(std::filesystem::exists(dir_.file("data/victim.db")));
  EXPECT_TRUE(std::filesystem::is_directory(backups() + "/sub.db"));

  auto missing = req("DELETE", "/api/admin/backups?filename=gone.db");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json()["error"], "remove " + backups() + "/gone.db: no such file or directory");
  std::ofstream(backups() + "/old.txt") << "x";
  // Delete does not ask for the .db ending, so it removes a file that the listing would leave out.
  EXPECT_EQ(req("DELETE", "/api/admin/backups?filename=old.txt").status, 204);
  EXPECT_FALSE(std::filesystem::exists(backups() + "/old.txt"));
}

TEST_F(BackupsApi, RestorePutsTheCopyInPlaceAndClosesTheDatabase) {
  auto made = create().json();
  // A copy under a name of another form shows that restore is not limited to names the server
  // made.
  std::filesystem::copy_file(made["path"].get<std::string>(), backups() + "/by-hand.db");
  // Added after the backup, so a count of 3 means the live data and 2 means the restored copy.
  makeUser("after-backup");
  ASSERT_EQ(usersIn(cfg_.Database.DBPath), 3);

  auto restored = req("POST", "/api/admin/backups/restore?filename=by-hand.db");
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(restored.body, R"({"message":"restored — restart the server to apply"})");
  // SQLite keeps recent writes in the -wal file and its index in -shm. Left beside a replaced
  // database, they would belong to the old one and could damage the new content. The
  // .before_restore file must be gone too once the restore has succeeded.
  for (const char* suffix : {"-wal", "-shm", ".before_restore"})
    EXPECT_FALSE(std::filesystem::exists(cfg_.Database.DBPath + suffix)) << suffix;
  EXPECT_EQ(usersIn(cfg_.Database.DBPath), 2);
  EXPECT_TRUE(log_->has("database restored from backup — restart the server"));

  // No write reaches the restored file before the restart; every database route says why.
  for (auto [method, path] : {std::pair{"GET", "/api/me"}, {"POST", "/api/auth/register"}, {"GET", "/api/admin/backups"}}) {
    auto a = call(method, path, R"({"username":"late","password":"secret-pass"})", adminToken_);
    EXPECT_EQ(a.status, 503) << path;
    EXPECT_EQ(a.body, R"({"error":"database restored — restart the server to apply"})") << path;
  }
  // The health route still answers, so the refusal covers database routes and not the whole
  // server.
  EXPECT_EQ(call("GET", "/api/health").status, 200);
  // Still two, so the refused registration of "late" did not reach the file.
  EXPECT_EQ(usersIn(cfg_.Database.DBPath), 2);
}

}  // namespace
}  // namespace corvanta::apitest
