// Retiring the database handle (done before a backup replaces the file): running work ends
// first, the log is folded into the file, nothing can run afterwards; and the write
// generation that cached readers compare moves only once a write is committed.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <thread>

#include "database_test_support.h"

namespace corvanta::database {
namespace {

using corvanta::testing::TempDir;

std::shared_ptr<Db> openWAL(const TempDir& dir, int64_t maxOpen) {
  auto db = Open(Options{.DBPath = dir.file("r.db"), .MaxOpenConns = maxOpen}, nullptr);
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  return db ? *db : nullptr;
}

TEST(Retire, WaitsForARunningTransactionThenRefusesEverything) {
  TempDir dir;
  auto db = openWAL(dir, 0);
  const Context bg = Context::background();
  ASSERT_TRUE(db->exec(bg, "CREATE TABLE t (v INTEGER)"));
  std::latch inside(1);
  std::atomic<bool> release{false};
  std::thread writer([&] {
    auto st = db->transaction(bg, [&](Tx& tx) -> Status {
      if (auto r = tx.exec(bg, "INSERT INTO t VALUES (1)"); !r) return fail(r.error());
      inside.count_down();
      while (!release) std::this_thread::yield();
      return ok();
    });
    EXPECT_TRUE(st) << (st ? "" : st.error().message());
  });
  inside.wait();
  std::atomic<bool> retired{false};
  std::thread retirer([&] {
    EXPECT_TRUE(db->retire(bg));
    retired = true;
  });
  // New statements are refused at once, while the transaction still holds its connection.
  while (!db->retired()) std::this_thread::yield();
  auto refused = db->exec(bg, "INSERT INTO t VALUES (2)");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), ErrDatabaseClosed));
  EXPECT_FALSE(retired);
  release = true;
  writer.join();
  retirer.join();
  EXPECT_TRUE(retired);
  EXPECT_FALSE(db->queryValue(bg, "SELECT count(*) FROM t"));
  EXPECT_EQ(db->stats().open, 0);

  // The committed row is in the main file and the log is gone.
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.db-wal")));
  auto reopened = openWAL(dir, 1);
  auto n = reopened->queryValue(bg, "SELECT count(*) FROM t");
  ASSERT_TRUE(n && *n);
  EXPECT_EQ((*n)->asInt(), 1);
}

TEST(Retire, GivesUpWhenAConnectionDoesNotComeBackInTime) {
  TempDir dir;
  auto db = openWAL(dir, 0);
  const Context bg = Context::background();
  std::latch inside(1);
  std::atomic<bool> release{false};
  std::thread holder([&] {
    (void)db->transaction(bg, [&](Tx&) -> Status {
      inside.count_down();
      while (!release) std::this_thread::yield();
      return ok();
    });
  });
  inside.wait();
  auto st = db->retire(Context::withTimeout(bg, std::chrono::milliseconds(50)));
  release = true;
  holder.join();
  ASSERT_FALSE(st);
  EXPECT_FALSE(db->retired());
  EXPECT_TRUE(db->exec(bg, "CREATE TABLE still_open (v INTEGER)"));
}

TEST(WriteGeneration, MovesOnCommittedWritesOnly) {
  TempDir dir;
  auto db = openWAL(dir, 1);
  const Context bg = Context::background();
  ASSERT_TRUE(db->exec(bg, "CREATE TABLE t (v INTEGER)"));
  const uint64_t g0 = db->writeGeneration();
  ASSERT_TRUE(db->queryValue(bg, "SELECT count(*) FROM t"));
  EXPECT_EQ(db->writeGeneration(), g0);
  ASSERT_TRUE(db->exec(bg, "INSERT INTO t VALUES (1)"));
  const uint64_t g1 = db->writeGeneration();
  EXPECT_GT(g1, g0);
  ASSERT_TRUE(db->transaction(bg, [&](Tx& tx) -> Status {
    if (auto r = tx.exec(bg, "INSERT INTO t VALUES (2)"); !r) return fail(r.error());
    EXPECT_EQ(db->writeGeneration(), g1) << "moved before the commit";
    return ok();
  }));
  const uint64_t g2 = db->writeGeneration();
  EXPECT_GT(g2, g1);
  // A retired handle answers nothing: no answer cached before may be taken as current.
  ASSERT_TRUE(db->retire(bg));
  EXPECT_GT(db->writeGeneration(), g2);
}

}  // namespace
}  // namespace corvanta::database
