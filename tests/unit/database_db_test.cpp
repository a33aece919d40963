/*
 * Runs the database layer against real SQLite files in temporary directories, from opening and
 * connection pooling to statements, transactions and error classes. Writes and transactions use a
 * writer connection, while plain queries go to separate readers in WAL mode and to the writer
 * otherwise. The pool tests use latches to hold connections at a known point while another thread
 * asks for one. A latch must therefore be released before its thread is joined, or the test hangs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <thread>

#include <sqlite3.h>

#include "database_test_support.h"

namespace corvanta::database {
namespace {

using corvanta::testing::mustOpen;
using corvanta::testing::scalarInt;
using corvanta::testing::scalarText;
using corvanta::testing::TempDir;

TEST(Open, CreatesTheFileAndFailsWithTheStepPrefix) {
  TempDir dir;
  ASSERT_TRUE(mustOpen(Options{.DBPath = dir.file("new.db")}));
  EXPECT_TRUE(std::filesystem::exists(dir.file("new.db")));

  // SQLite creates a missing file but not missing directories, so this Open has to fail.
  auto missingDir = Open(Options{.DBPath = dir.file("no/such/dir/x.db")}, nullptr);
  ASSERT_FALSE(missingDir);
  EXPECT_TRUE(missingDir.error().message().starts_with("open database: ")) << missingDir.error().message();

  // SQLite reads the header only when a statement first needs it, so bad content has to surface
  // while Open is still running. Both WAL settings are tried because they change which statements
  // run at that point. The temporary stream closes at the end of this line, so the bytes are on
  // disk before Open.
  std::ofstream(dir.file("junk.db")) << std::string(8192, 'x');
  for (bool wal : {true, false}) {
    auto junk = Open(Options{.DBPath = dir.file("junk.db"), .WALMode = wal}, nullptr);
    ASSERT_FALSE(junk) << "wal " << wal;
    EXPECT_EQ(junk.error().message(), "open database: file is not a database");
  }
}

TEST(Open, EveryNewConnectionRunsThePragmas) {
  TempDir dir;
  // The last three fields are what SQLite reports back for each option set. A negative cache size
  // is in KiB and a positive one in pages, so -20000 means about 20 MB while 300 means 300 pages.
  // MaxOpenConns is 0 in each case because, without WAL, the second connection is another writer,
  // which a limit of one would not allow.
  struct Case {
    Options opts;
    const char* journal;
    int64_t busy;
    int64_t cache;
  } cases[] = {
      {Options{.DBPath = dir.file("a.db"), .MaxOpenConns = 0}, "wal", 5000, -20000},
      {Options{.DBPath = dir.file("b.db"), .WALMode = false, .BusyTimeout = 0, .CacheSize = 0, .MaxOpenConns = 0},
       "delete", 0, -2000},  // SQLite's own defaults
      {Options{.DBPath = dir.file("c.db"), .BusyTimeout = 250, .CacheSize = 300, .MaxOpenConns = 0}, "wal", 250, 300},
  };
  const Context ctx = Context::background();
  auto expectPragmas = [](Executor& on, const Case& c) {
    EXPECT_EQ(scalarText(on, "PRAGMA journal_mode"), c.journal);
    EXPECT_EQ(scalarInt(on, "PRAGMA busy_timeout"), c.busy);
    EXPECT_EQ(scalarInt(on, "PRAGMA cache_size"), c.cache);
    EXPECT_EQ(scalarInt(on, "PRAGMA foreign_keys"), 1);
  };
  for (const auto& c : cases) {
    auto db = mustOpen(c.opts);
    ASSERT_TRUE(db);
    // A transaction on another thread holds the first connection, so the reads on the Db run
    // on a second, new one: a reader in WAL mode, another writer without.
    std::latch holding(1), checked(1);
    std::thread holder([&] {
      EXPECT_TRUE(db->transaction(ctx, [&](Tx& tx) -> Status {
        expectPragmas(tx, c);
        holding.count_down();
        // Keeps the transaction open until the main thread has finished its reads; if it ended
        // earlier, they could reuse this connection and prove nothing about a new one.
        checked.wait();
        return ok();
      }));
    });
    holding.wait();
    expectPragmas(*db, c);
    checked.count_down();
    holder.join();
    EXPECT_EQ(db->stats().open, 1);  // the idle limit of one closed a second writer
    // In WAL mode the outside reads opened one reader; without WAL they ran on a writer and the
    // reader pool stayed empty.
    EXPECT_EQ(db->readerStats().open, c.opts.WALMode ? 1 : 0);
  }
}

// Runs `threads` queries at once; each waits inside its row function until all have arrived.
// Without WAL the queries run on writer connections.
TEST(Pool, ZeroMaxOpenConnsLeavesOpenConnectionsUnlimited) {
  TempDir dir;
  // Zero has a different meaning for the two limits: for open connections it removes the cap, for
  // idle ones it selects the default.
  auto db = mustOpen(Options{.DBPath = dir.file("p.db"), .WALMode = false, .MaxOpenConns = 0, .MaxIdleConns = 0});
  ASSERT_TRUE(db);
  EXPECT_EQ(db->stats().maxOpen, 0);
  constexpr int kThreads = 6;
  // No row function returns until all six have arrived, so six connections must be open at the
  // same moment. A cap below six would make this test hang instead of failing an expectation.
  std::latch allInside(kThreads);
  std::vector<std::thread> workers;
  for (int i = 0; i < kThreads; ++i)
    workers.emplace_back([&] {
      EXPECT_TRUE(db->query(Context::background(), "SELECT 1", {}, [&](const Row&) { allInside.arrive_and_wait(); }));
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(db->stats().open, 2);  // the idle default keeps two of the six
}

// How many queries run at once: one on the single writer without WAL, at most the reader
// count with it.
TEST(Pool, ConnectionCapsBoundTheQueriesRunningAtOnce) {
  TempDir dir;
  // The first case asks for four readers but expects one query at a time, since the reader count
  // has no effect without WAL.
  struct Case {
    Options opts;
    int most;
  } cases[] = {
      {Options{.DBPath = dir.file("a.db"), .WALMode = false, .MaxReadConns = 4}, 1},
      {Options{.DBPath = dir.file("b.db"), .MaxReadConns = 2}, 2},
  };
  for (const auto& c : cases) {
    auto db = mustOpen(c.opts);
    ASSERT_TRUE(db);
    std::atomic<int> inside = 0, most = 0;
    std::vector<std::thread> workers;
    for (int i = 0; i < 6; ++i)
      workers.emplace_back([&] {
        for (int k = 0; k < 20; ++k) {
          EXPECT_TRUE(db->query(Context::background(), "SELECT 1", {}, [&](const Row&) {
            int now = ++inside;
            int seen = most.load();
            // Raises the shared maximum without a lock. A failed exchange reloads seen, so if this
            // thread has now = 2 and another stores 2 first, seen becomes 2 and the loop ends.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Staying inside for a moment makes the queries overlap, so that a cap set too high
            // would show up in the count.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            --inside;
          }));
        }
      });
    for (auto& w : workers) w.join();
    // Only the upper bound is checked, because thread scheduling does not guarantee that the cap
    // is ever reached.
    EXPECT_LE(most.load(), c.most) << c.opts.DBPath;
    EXPECT_LE(db->readerStats().open, c.opts.WALMode ? c.most : 0);
    EXPECT_EQ(db->stats().open, 1);
  }
}

TEST(Pool, WaitingForTheConnectionEndsWithTheContext) {
  TempDir dir;
  auto db = mustOpen(Options{.DBPath = dir.file("p.db")});
  ASSERT_TRUE(db);
  std::latch holding(1), release(1);
  std::thread holder([&] {
    // The transaction occupies the only writer connection until release is counted down, so both
    // exec calls below have to wait for it.
    EXPECT_TRUE(db->transaction(Context::background(), [&](Tx&) -> Status {
      holding.count_down();
      release.wait();
      return ok();
    }));
  });
  holding.wait();

  // exec goes to the writer even for a SELECT, so this call waits for the held connection and
  // gives up after 20 ms. The error is the plain context text, without a prefix.
  auto byDeadline = db->exec(Context::withTimeout(Context::background(), std::chrono::milliseconds(20)), "SELECT 1");
  ASSERT_FALSE(byDeadline);
  EXPECT_EQ(byDeadline.error().message(), "context deadline exceeded");

  // This context has no deadline, so only the cancel call from the other thread can end the wait.
  Context waiting = Context::withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    waiting.cancel();
  });
  auto byCancel = db->exec(waiting, "SELECT 1");
  canceller.join();
  ASSERT_FALSE(byCancel);
  EXPECT_EQ(byCancel.error().message(), "context canceled");

  release.count_down();
  holder.join();
  EXPECT_EQ(scalarInt(*db, "SELECT 1"), 1);
}

TEST(Statements, CancellationInterruptsARunningStatement) {
  TempDir dir;
  auto db = mustOpen(Options{.DBPath = dir.file("c.db")});
  ASSERT_TRUE(db);
  // Counting to 10^12 would take hours; the deadline stops it inside one step.
  Context ctx = Context::withTimeout(Context::background(), std::chrono::milliseconds(20));
  // The count yields its single row only at the very end, so a check made between rows would never
  // get a turn. The running step itself has to be interrupted.
  auto r = db->queryValue(ctx,
                          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000000) "
                          "SELECT count(*) FROM c");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  // The connection is still usable afterwards.
  EXPECT_EQ(scalarInt(*db, "SELECT 7"), 7);

  // A context that is already cancelled must stop the statement before it has any effect, which
  // the lookup in sqlite_master confirms.
  Context cancelled = Context::withCancel(Context::background());
  cancelled.cancel();
  auto none = db->exec(cancelled, "CREATE TABLE never (x)");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "context canceled");
  EXPECT_EQ(scalarInt(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'never'"), 0);
}

TEST(Statements, BindParametersAndCountChanges) {
  TempDir dir;
  auto db = mustOpen(Options{.DBPath = dir.file("s.db")});
  ASSERT_TRUE(db);
  const Context ctx = Context::background();
  ASSERT_TRUE(db->exec(ctx, "CREATE TABLE t (name text, n integer, r real, b numeric, at datetime)"));
  // A value that would be SQL if it were pasted in stays data.
  const std::string hostile = "x'); DROP TABLE t; --";
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(db->exec(ctx, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", {hostile, i, 1.5, true, Time::fromUnixNanos(0)}));
  // The rows hold n = 0, 1 and 2, so two of them match and the column becomes 0, 2 and 3.
  auto changed = db->exec(ctx, "UPDATE t SET n = n + 1 WHERE n >= ?", {1});
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 2);
  // SQLite keeps the change count of the last write, here 2, after a SELECT; exec has to report 0
  // instead of that leftover.
  EXPECT_EQ(*db->exec(ctx, "SELECT * FROM t"), 0);

  std::vector<std::string> names;
  ASSERT_TRUE(db->query(ctx, "SELECT name, n, r, b, at, NULL FROM t ORDER BY n", {}, [&](const Row& r) {
    names.push_back(r.text(0));
    EXPECT_DOUBLE_EQ(r.real(2), 1.5);
    EXPECT_TRUE(r.boolean(3));
    EXPECT_EQ(r.time(4), Time::fromUnixNanos(0));
    EXPECT_TRUE(r.isNull(5));
    EXPECT_EQ(r.name(1), "n");
  }));
  EXPECT_EQ(names, std::vector<std::string>(3, hostile));

  // SQLite treats an unbound placeholder as NULL and the name column accepts NULL, so the row
  // would go in unnoticed if the argument count were not compared first.
  auto wrongCount = db->exec(ctx, "INSERT INTO t (name) VALUES (?)", {});
  ASSERT_FALSE(wrongCount);
  EXPECT_EQ(wrongCount.error().message(), "sql: expected 1 arguments, got 0");
  // Text with a second statement is refused as a whole: not even the leading DELETE runs, so three
  // rows remain.
  EXPECT_FALSE(db->exec(ctx, "DELETE FROM t; DROP TABLE t"));
  EXPECT_EQ(scalarInt(*db, "SELECT count(*) FROM t"), 3);
}

TEST(Transactions, CommitOrRollBackAsAWhole) {
  TempDir dir;
  auto db = mustOpen(Options{.DBPath = dir.file("x.db")});
  ASSERT_TRUE(db);
  const Context ctx = Context::background();
  ASSERT_TRUE(db->exec(ctx, "CREATE TABLE t (n integer UNIQUE)"));

  // An error returned from the body undoes the insert that had already succeeded, and it reaches
  // the caller unchanged as "stop".
  Status failed = db->transaction(ctx, [](Tx& tx) -> Status {
    if (auto r = tx.exec(Context::background(), "INSERT INTO t VALUES (1)"); !r) return fail(r.error());
    return fail("stop");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "stop");
  EXPECT_EQ(scalarInt(*db, "SELECT count(*) FROM t"), 0);

  ASSERT_TRUE(db->transaction(ctx, [](Tx& tx) -> Status {
    // Inserting 1 again works only because the rollback removed it; the UNIQUE column would reject
    // it otherwise.
    for (int n : {1, 2}) {
      if (auto r = tx.exec(Context::background(), "INSERT INTO t VALUES (?)", {n}); !r) return fail(r.error());
    }
    // A statement run from inside a row function of the same text gets its own statement.
    return tx.query(Context::background(), "SELECT n FROM t", {}, [&](const Row& row) {
      // The lookup goes through tx because the rows are not committed yet and another connection
      // would not see them. It runs while the outer query is still stepping, so it must not reset
      // that statement.
      EXPECT_EQ(scalarInt(tx, "SELECT n FROM t WHERE n = ?", {row.int64(0)}), row.int64(0));
    });
  }));
  EXPECT_EQ(scalarInt(*db, "SELECT count(*) FROM t"), 2);
}

TEST(Errors, UniqueViolationsAreRecognisedThroughWrapping) {
  TempDir dir;
  auto db = mustOpen(Options{.DBPath = dir.file("u.db")});
  ASSERT_TRUE(db);
  const Context ctx = Context::background();
  ASSERT_TRUE(db->exec(ctx, "CREATE TABLE t (n integer UNIQUE)"));
  ASSERT_TRUE(db->exec(ctx, "INSERT INTO t VALUES (1)"));
  auto dup = db->exec(ctx, "INSERT INTO t VALUES (1)");
  ASSERT_FALSE(dup);
  // Wrapping adds text in front but has to carry the result code along, since the code is what the
  // check looks at.
  EXPECT_TRUE(isUniqueViolation(wrap("create", dup.error())));
  // This is SQLite's extended code. The primary SQLITE_CONSTRAINT would be the same for NOT NULL
  // and foreign key failures.
  EXPECT_EQ(dup.error().code(), SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_FALSE(isUniqueViolation(Error("no such table: x")));
  // Decided by the result code, not the wording.
  EXPECT_FALSE(isUniqueViolation(Error("UNIQUE constraint failed: t.n")));
  EXPECT_FALSE(isBusy(Error("database is locked")));
}

TEST(Errors, ResultCodesDecideTheClass) {
  // A primary key clash counts as a unique violation, but other constraint failures do not. The
  // snapshot and shared-cache codes are extended forms of BUSY and LOCKED, so comparing with the
  // two primary codes alone would miss them.
  struct Case {
    int code;
    bool unique, busy;
  } cases[] = {
      {SQLITE_CONSTRAINT_UNIQUE, true, false}, {SQLITE_CONSTRAINT_PRIMARYKEY, true, false},
      {SQLITE_CONSTRAINT_NOTNULL, false, false}, {SQLITE_CONSTRAINT_FOREIGNKEY, false, false},
      {SQLITE_BUSY, false, true},               {SQLITE_BUSY_SNAPSHOT, false, true},
      {SQLITE_LOCKED, false, true},             {SQLITE_LOCKED_SHAREDCACHE, false, true},
      {SQLITE_ERROR, false, false},             {SQLITE_CORRUPT, false, false},
  };
  for (const auto& c : cases) {
    // The check runs on a wrapped error, so code and kind must survive the added "save: " prefix.
    const Error err = wrap("save", resultError("some text", c.code));
    EXPECT_EQ(isUniqueViolation(err), c.unique) << c.code;
    EXPECT_EQ(isBusy(err), c.busy) << c.code;
    EXPECT_EQ(err.code(), c.code);
    // A database failure is an internal error to the routes, whatever its code.
    EXPECT_EQ(err.kind(), ErrorKind::Internal) << c.code;
    EXPECT_EQ(err.message(), "save: some text");
  }
}

}  // namespace
}  // namespace corvanta::database
