// Calls on the Db from inside a row function or a transaction body, with one writer and one
// reader, where waiting for a second connection would wait for ever: a row function's calls
// run, a transaction body's calls on the Db fail at once with a named error and a log line.
#include <gtest/gtest.h>

#include <algorithm>

#include "database_test_support.h"

namespace corvanta::database {
namespace {

using corvanta::testing::LogRecorder;
using corvanta::testing::scalarInt;
using corvanta::testing::TempDir;

template <class T>
Status asStatusOf(const Result<T>& r) {
  return r ? ok() : fail(r.error());
}

// A regression fails with the deadline instead of hanging the test.
Context bounded() { return Context::withTimeout(Context::background(), std::chrono::seconds(5)); }

std::shared_ptr<Db> openTight(const TempDir& dir, bool wal, std::shared_ptr<log::Logger> logger = nullptr) {
  auto db = Open(Options{.DBPath = dir.file("n.db"), .WALMode = wal, .MaxOpenConns = 1, .MaxReadConns = 1},
                 std::move(logger));
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  if (!db) return nullptr;
  EXPECT_TRUE((*db)->exec(Context::background(), "CREATE TABLE t (v INTEGER)"));
  EXPECT_TRUE((*db)->exec(Context::background(), "CREATE TABLE w (v INTEGER)"));
  EXPECT_TRUE((*db)->exec(Context::background(), "INSERT INTO t VALUES (1)"));
  return *db;
}

TEST(NestedCalls, RowFunctionsMayReadWriteAndBeginTransactions) {
  for (bool wal : {true, false}) {
    SCOPED_TRACE(wal ? "wal" : "no wal");
    TempDir dir;
    auto db = openTight(dir, wal);
    ASSERT_TRUE(db);
    const uint64_t before = db->writeGeneration();
    Status txInside = ok();
    ASSERT_TRUE(db->query(bounded(), "SELECT v FROM t", {}, [&](const Row& row) {
      auto same = db->queryValue(bounded(), "SELECT v FROM t WHERE v = ?", {row.int64(0)});
      ASSERT_TRUE(same) << same.error().message();
      EXPECT_EQ((*same)->asInt(), 1);
      // Into another table: rows added to the one being read would be read too (without WAL).
      auto wrote = db->exec(bounded(), "INSERT INTO w VALUES (2)");
      EXPECT_TRUE(wrote) << wrote.error().message();
      txInside = db->transaction(bounded(), [&](Tx& tx) { return asStatusOf(tx.exec(bounded(), "INSERT INTO w VALUES (3)")); });
    }));
    EXPECT_EQ(scalarInt(*db, "SELECT count(*) FROM w WHERE v = 2"), 1);
    EXPECT_GT(db->writeGeneration(), before);
    if (wal) {
      // The reader's row function takes the free writer for a transaction.
      EXPECT_TRUE(txInside) << txInside.error().message();
      EXPECT_EQ(scalarInt(*db, "SELECT count(*) FROM w WHERE v = 3"), 1);
    } else {
      // Here the row function runs on the one writer, which a transaction cannot share.
      ASSERT_FALSE(txInside);
      EXPECT_TRUE(is(txInside.error(), ErrTransactionInsideRowFunction));
    }
  }
}

TEST(NestedCalls, CallsOnTheDbInsideATransactionFailWithoutWaiting) {
  for (bool wal : {true, false}) {
    SCOPED_TRACE(wal ? "wal" : "no wal");
    TempDir dir;
    auto logger = std::make_shared<LogRecorder>();
    auto db = openTight(dir, wal, logger);
    ASSERT_TRUE(db);
    std::vector<Error> refused;
    auto keep = [&](const Status& st) {
      EXPECT_FALSE(st);
      if (!st) refused.push_back(st.error());
    };
    ASSERT_TRUE(db->transaction(bounded(), [&](Tx& tx) -> Status {
      if (auto r = tx.exec(bounded(), "INSERT INTO t VALUES (2)"); !r) return fail(r.error());
      keep(asStatusOf(db->queryValue(bounded(), "SELECT count(*) FROM t")));
      keep(asStatusOf(db->exec(bounded(), "INSERT INTO t VALUES (3)")));
      keep(db->transaction(bounded(), [](Tx&) { return ok(); }));
      keep(inTransaction(*db, bounded(), [](Executor&) { return ok(); }));
      // Also from inside a row function of the transaction's own statement.
      return tx.query(bounded(), "SELECT v FROM t", {},
                      [&](const Row&) { keep(asStatusOf(db->queryValue(bounded(), "SELECT 1"))); });
    }));
    ASSERT_EQ(refused.size(), 6u);
    for (const auto& err : refused) EXPECT_TRUE(is(err, ErrCallInsideTransaction)) << err.message();
    // The transaction itself went on and committed; the refused insert never ran.
    EXPECT_EQ(scalarInt(*db, "SELECT count(*) FROM t WHERE v = 2"), 1);
    EXPECT_EQ(scalarInt(*db, "SELECT count(*) FROM t WHERE v = 3"), 0);
    auto entries = logger->entries();
    auto logged = std::count_if(entries.begin(), entries.end(), [](const auto& e) {
      return e.level == log::Level::error && e.msg == "database call inside a transaction";
    });
    EXPECT_EQ(logged, 6);
  }
}

}  // namespace
}  // namespace corvanta::database
