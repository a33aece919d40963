// The read-only connections beside the writer: reads do not wait for a write transaction in
// WAL mode (and do without it, where they share the writer), statements that write never land
// on a reader, and retiring the handle waits for and closes the readers too.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

#include "database_test_support.h"

namespace corvanta::database {
namespace {

using corvanta::testing::scalarInt;
using corvanta::testing::TempDir;

// A database in dir with one empty table t.
std::shared_ptr<Db> openWithTable(const TempDir& dir, Options opts) {
  opts.DBPath = dir.file("r.db");
  auto db = corvanta::testing::mustOpen(opts);
  if (db) {
    EXPECT_TRUE(db->exec(Context::background(), "CREATE TABLE t (v INTEGER)"));
  }
  return db;
}

// Holds the writer in a transaction that has inserted a row, until release() is called.
class HeldWrite {
 public:
  explicit HeldWrite(Db& db) {
    thread_ = std::thread([&db, this] {
      const Context bg = Context::background();
      EXPECT_TRUE(db.transaction(bg, [&](Tx& tx) -> Status {
        if (auto r = tx.exec(bg, "INSERT INTO t VALUES (1)"); !r) return fail(r.error());
        holding_.count_down();
        release_.wait();
        return ok();
      }));
    });
    holding_.wait();
  }
  ~HeldWrite() { release(); }
  void release() {
    if (thread_.joinable()) {
      release_.count_down();
      thread_.join();
    }
  }

 private:
  std::latch holding_{1}, release_{1};
  std::thread thread_;
};

TEST(ReadPool, ReadsFinishWhileAWriteTransactionHoldsTheWriter) {
  TempDir dir;
  auto db = openWithTable(dir, Options{.MaxReadConns = 3});
  ASSERT_TRUE(db);
  const Context bg = Context::background();
  HeldWrite write(*db);
  // Bounded, so reads that queued behind the writer fail here instead of hanging the test.
  const Context bounded = Context::withTimeout(bg, std::chrono::seconds(10));
  std::atomic<int> done = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 6; ++i)
    readers.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        auto n = db->queryValue(bounded, "SELECT count(*) FROM t");
        ASSERT_TRUE(n) << n.error().message();
        ASSERT_TRUE(*n);
        EXPECT_EQ((*n)->asInt(), 0) << "a read saw an uncommitted row";
      }
      ++done;
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(done.load(), 6);
  EXPECT_LE(db->readerStats().open, 3);
  write.release();
  EXPECT_EQ(scalarInt(*db, "SELECT count(*) FROM t"), 1);
}

TEST(ReadPool, WithoutWALReadsShareTheWriter) {
  TempDir dir;
  auto db = openWithTable(dir, Options{.WALMode = false});
  ASSERT_TRUE(db);
  const Context bg = Context::background();
  {
    HeldWrite write(*db);
    auto queued = db->queryValue(Context::withTimeout(bg, std::chrono::milliseconds(50)), "SELECT count(*) FROM t");
    ASSERT_FALSE(queued);
    EXPECT_EQ(queued.error().message(), "context deadline exceeded");
  }
  EXPECT_EQ(scalarInt(*db, "SELECT count(*) FROM t"), 1);
  EXPECT_EQ(db->readerStats().maxOpen, 0);
  EXPECT_EQ(db->stats().open, 1);
}

// A query that writes (RETURNING) goes to the writer: on a read-only connection it would fail.
TEST(ReadPool, QueriesThatWriteRunOnTheWriter) {
  TempDir dir;
  auto db = openWithTable(dir, Options{});
  ASSERT_TRUE(db);
  const Context bg = Context::background();
  const uint64_t before = db->writeGeneration();
  auto v = db->queryValue(bg, "INSERT INTO t VALUES (5) RETURNING v");
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_TRUE(*v);
  EXPECT_EQ((*v)->asInt(), 5);
  EXPECT_GT(db->writeGeneration(), before);
  EXPECT_EQ(scalarInt(*db, "SELECT count(*) FROM t"), 1);
  EXPECT_EQ(db->readerStats().open, 1);  // the read after it, and the RETURNING check
}

TEST(ReadPool, RetireWaitsForAReadAndClosesTheReaders) {
  TempDir dir;
  auto db = openWithTable(dir, Options{});
  ASSERT_TRUE(db);
  const Context bg = Context::background();
  ASSERT_TRUE(db->exec(bg, "INSERT INTO t VALUES (1)"));
  std::latch reading(1), release(1);
  std::thread reader([&] {
    EXPECT_TRUE(db->query(bg, "SELECT v FROM t", {}, [&](const Row&) {
      reading.count_down();
      release.wait();
    }));
  });
  reading.wait();
  // A reader that does not come back in time keeps the handle in service.
  EXPECT_FALSE(db->retire(Context::withTimeout(bg, std::chrono::milliseconds(50))));
  EXPECT_FALSE(db->retired());

  std::atomic<bool> retired{false};
  std::thread retirer([&] {
    EXPECT_TRUE(db->retire(bg));
    retired = true;
  });
  while (!db->retired()) std::this_thread::yield();
  auto refused = db->queryValue(bg, "SELECT 1");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), ErrDatabaseClosed));
  EXPECT_FALSE(retired);
  release.count_down();
  reader.join();
  retirer.join();
  EXPECT_EQ(db->readerStats().open, 0);
  EXPECT_EQ(db->stats().open, 0);
  // The last connection closed was a writer, which removed the log and its index.
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.db-wal")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.db-shm")));
}

}  // namespace
}  // namespace corvanta::database
