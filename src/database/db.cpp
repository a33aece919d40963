#include "database/db.h"

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <cstdio>
#include <mutex>

#include <sqlite3.h>
#include <optional>

#include "database/connection.h"
#include "database/sql_text.h"
#include "platform/log/logger.h"

namespace corvanta::database {

namespace {

// Without a configured idle limit the pool keeps this many connections open for reuse.
constexpr int64_t kDefaultMaxIdle = 2;

// "<file>:<line> <error>\n[<ms>ms] [rows:<n or ->] <sql>": the statement with its
// placeholders only; bound values never reach the log.
std::string failedStatementText(std::source_location loc, const Error& err, std::chrono::nanoseconds elapsed,
                                std::optional<int64_t> rows, std::string_view sql) {
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.3f", double(elapsed.count()) / 1e6);
  const std::string line = std::to_string(loc.line());
  const std::string count = rows ? std::to_string(*rows) : std::string("-");
  return concat({loc.file_name(), ":", line, " ", err.message(), "\n[", ms, "ms] [rows:", count, "] ", sql});
}

}  // namespace

struct Db::Pool {
  explicit Pool(Connection::Access a) : access(a) {}
  const Connection::Access access;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Connection>> idle;  // guarded by mu
  int64_t open = 0;                               // guarded by mu; idle and lent out
  int64_t maxOpen = 0;                            // 0: unlimited
  int64_t maxIdle = kDefaultMaxIdle;
  bool retired = false;  // guarded by mu; no new lease once set
};

// A connection lent by a pool; goes back when the lease ends.
class Db::Lease {
 public:
  Lease(Db* db, Pool* pool, std::unique_ptr<Connection> conn) : db_(db), pool_(pool), conn_(std::move(conn)) {}
  Lease(Lease&& other) noexcept : db_(other.db_), pool_(other.pool_), conn_(std::move(other.conn_)) {}
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    if (conn_) db_->release(*pool_, std::move(conn_));
  }
  Connection& operator*() const { return *conn_; }

 private:
  Db* db_;
  Pool* pool_;
  std::unique_ptr<Connection> conn_;
};

// What the calling thread holds while a row function or a transaction body of it runs, so
// that a nested call on the same Db never waits for a connection this thread itself holds.
struct Db::Held {
  const Db* db;
  Connection* conn;
  bool writer;
  bool inTransaction;
  bool nestedWrite = false;  // a nested write ran on this (autocommit) connection
  Held* outer;
};

thread_local Db::Held* Db::held_ = nullptr;

class Db::HeldScope {
 public:
  HeldScope(const Db* db, Connection& conn, bool writer, bool inTransaction)
      : mine_{db, &conn, writer, inTransaction, false, Db::held_} {
    Db::held_ = &mine_;
  }
  ~HeldScope() { Db::held_ = mine_.outer; }
  HeldScope(const HeldScope&) = delete;
  HeldScope& operator=(const HeldScope&) = delete;
  const Held& held() const { return mine_; }

 private:
  Held mine_;
};

Result<int64_t> Executor::exec(const Context& ctx, std::string_view sql, const Params& params,
                               std::source_location loc) {
  return run(ctx, sql, params, nullptr, loc);
}

Status Executor::query(const Context& ctx, std::string_view sql, const Params& params, const RowFn& onRow,
                       std::source_location loc) {
  auto r = run(ctx, sql, params, &onRow, loc);
  if (!r) return fail(r.error());
  return ok();
}

Result<std::optional<Value>> Executor::queryValue(const Context& ctx, std::string_view sql, const Params& params,
                                                  std::source_location loc) {
  std::optional<Value> out;
  RowFn first = [&](const Row& row) {
    if (!out && row.columns() > 0) out = row.value(0);
  };
  auto r = run(ctx, sql, params, &first, loc);
  if (!r) return fail(r.error());
  return out;
}

Result<int64_t> Tx::run(const Context& ctx, std::string_view sql, const Params& params, const RowFn* onRow,
                        std::source_location loc) {
  return db_.runOn(conn_, ctx, sql, params, onRow, loc, !onRow);
}

Db::Db(DSN dsn, const Options& opts, bool readPool, std::shared_ptr<log::Logger> logger)
    : dsn_(std::move(dsn)),
      logger_(logger ? std::move(logger) : log::nop()),
      pool_(std::make_unique<Pool>(Connection::Access::readWrite)) {
  pool_->maxOpen = opts.MaxOpenConns > 0 ? opts.MaxOpenConns : 0;
  pool_->maxIdle = opts.MaxIdleConns > 0 ? opts.MaxIdleConns : kDefaultMaxIdle;
  if (pool_->maxOpen > 0 && pool_->maxIdle > pool_->maxOpen) pool_->maxIdle = pool_->maxOpen;
  if (readPool) {
    readers_ = std::make_unique<Pool>(Connection::Access::readOnly);
    readers_->maxOpen = opts.MaxReadConns > 0 ? opts.MaxReadConns : defaultReadConns();
    // Readers are kept open: reopening one costs more than the statements it serves.
    readers_->maxIdle = readers_->maxOpen;
  }
}

Db::~Db() = default;

Db::PoolStats Db::statsOf(const Pool& pool) {
  std::lock_guard lk(pool.mu);
  return {pool.open, int64_t(pool.idle.size()), pool.maxOpen, pool.maxIdle};
}

Db::PoolStats Db::stats() const { return statsOf(*pool_); }

Db::PoolStats Db::readerStats() const { return readers_ ? statsOf(*readers_) : PoolStats{}; }

Result<Db::Lease> Db::acquire(const Context& ctx, Pool& p) {
  // Registered only once a caller has to wait, so the common path takes no context lock.
  // The flag is shared with the hook, which may still run after this frame is gone.
  std::shared_ptr<bool> woken;  // guarded by p.mu
  std::optional<CancelHook> wake;
  for (;;) {
    // Checked without the pool lock: an expiring deadline runs the hooks, which take it.
    if (ctx.cancelled()) return fail(ctx.reason());
    std::unique_lock lk(p.mu);
    if (p.retired) return fail(ErrDatabaseClosed);
    if (!p.idle.empty()) {
      auto conn = std::move(p.idle.back());
      p.idle.pop_back();
      return Lease(this, &p, std::move(conn));
    }
    if (p.maxOpen == 0 || p.open < p.maxOpen) {
      ++p.open;
      lk.unlock();
      auto conn = Connection::open(dsn_, p.access);
      if (!conn) {
        lk.lock();
        --p.open;
        lk.unlock();
        p.cv.notify_one();
        return fail(wrap("open connection", conn.error()));
      }
      return Lease(this, &p, std::move(*conn));
    }
    if (!wake) {
      lk.unlock();
      woken = std::make_shared<bool>(false);
      wake.emplace(ctx, [&p, woken] {
        {
          std::lock_guard g(p.mu);
          *woken = true;
        }
        p.cv.notify_all();
      });
      continue;
    }
    if (*woken) continue;
    if (auto deadline = ctx.deadline())
      p.cv.wait_until(lk, *deadline);
    else
      p.cv.wait(lk);
  }
}

void Db::release(Pool& p, std::unique_ptr<Connection> conn) {
  std::unique_ptr<Connection> closing;  // closed after the lock is released
  {
    std::lock_guard lk(p.mu);
    // While retiring every connection is kept, so the retiring caller sees them all back.
    const bool keep = p.retired && !conn->broken;
    if (!keep && (conn->broken || conn->inTransaction() || int64_t(p.idle.size()) >= p.maxIdle)) {
      closing = std::move(conn);
      --p.open;
    } else {
      p.idle.push_back(std::move(conn));
    }
  }
  p.cv.notify_all();
}

Status Db::retire(const Context& ctx) {
  // The writer pool last, both ways: once retired() says so, the readers agree.
  std::vector<Pool*> pools;
  if (readers_) pools.push_back(readers_.get());
  pools.push_back(pool_.get());
  auto setRetired = [&](bool value) {
    for (Pool* p : pools) {
      {
        std::lock_guard lk(p->mu);
        p->retired = value;
      }
      p->cv.notify_all();  // waiters for a connection now fail at once
    }
  };
  auto allBack = [&] {
    for (Pool* p : pools) {
      std::lock_guard lk(p->mu);
      if (int64_t(p->idle.size()) < p->open) return false;
    }
    return true;
  };
  setRetired(true);
  // Answers cached against the old generation must not outlive the handle: the file is about
  // to be replaced, and a cached read would otherwise go on answering from before.
  writes_.fetch_add(1, std::memory_order_release);
  // Bounded by a deadline of its own as well: a caller without one must not hang here.
  const auto until = ctx.deadline().value_or(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  // Polled: connections come back to either pool, and a cancelled context notifies neither.
  while (!allBack() && !ctx.cancelled() && std::chrono::steady_clock::now() < until) {
    std::unique_lock lk(pool_->mu);
    pool_->cv.wait_until(lk, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  }
  if (!allBack()) {
    setRetired(false);
    return fail(ctx.cancelled() ? Error(ctx.reason()) : Error("database busy: connections still in use"));
  }
  // No lease can be taken any more, so nothing comes back or goes out after this.
  std::vector<std::unique_ptr<Connection>> writers, readers;
  {
    std::lock_guard lk(pool_->mu);
    writers.swap(pool_->idle);
    pool_->open = 0;
  }
  if (readers_) {
    std::lock_guard lk(readers_->mu);
    readers.swap(readers_->idle);
    readers_->open = 0;
  }
  readers.clear();
  // Every change in the write-ahead log goes into the main file; closing the last connection,
  // a writer, then removes the log and its index.
  if (writers.empty()) {
    if (auto conn = Connection::open(dsn_)) writers.push_back(std::move(*conn));
  }
  if (!writers.empty()) {
    if (auto r = writers.front()->run(Context::background(), "PRAGMA wal_checkpoint(TRUNCATE)", {}, nullptr); !r)
      logger_->warn("wal checkpoint failed", {{"error", r.error()}});
  }
  writers.clear();
  return ok();
}

bool Db::retired() const {
  std::lock_guard lk(pool_->mu);
  return pool_->retired;
}

uint64_t Db::writeGeneration() const { return writes_.load(std::memory_order_acquire); }

Result<int64_t> Db::runOn(Connection& conn, const Context& ctx, std::string_view sql, const Params& params,
                          const RowFn* onRow, std::source_location loc, bool writes) {
  const auto start = std::chrono::steady_clock::now();
  auto r = conn.run(ctx, sql, params, onRow);
  // Counted once committed: inside a transaction only its COMMIT (or ROLLBACK) counts, so a
  // reader never caches uncommitted state under the new generation.
  if (writes && !conn.inTransaction()) writes_.fetch_add(1, std::memory_order_release);
  if (!r && logger_->enabled(log::Level::info)) {
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::optional<int64_t> rows;
    if (!onRow) rows = 0;  // a failed write changed nothing; a query has no count
    logger_->write(log::Level::info, failedStatementText(loc, r.error(), elapsed, rows, sql), {}, loc);
  }
  return r;
}

bool Db::writesFile(Connection& conn, std::string_view sql) {
  auto readOnly = conn.readsOnly(sql);
  return !readOnly || !*readOnly;
}

Db::Held* Db::heldByThisThread() const {
  for (Held* h = held_; h; h = h->outer)
    if (h->db == this) return h;
  return nullptr;
}

Error Db::refuse(const Error& err, std::string_view sql, std::source_location loc) const {
  logger_->error(err.message(), {{"sql", sql}}, loc);
  return err;
}

Result<int64_t> Db::runOnWriter(const Context& ctx, std::string_view sql, const Params& params, const RowFn* onRow,
                                std::source_location loc) {
  auto lease = acquire(ctx, *pool_);
  if (!lease) return fail(lease.error());
  Connection& conn = **lease;
  const bool writes = !onRow || writesFile(conn, sql);
  if (!onRow) return runOn(conn, ctx, sql, params, onRow, loc, writes);
  HeldScope held(this, conn, true, false);
  auto r = runOn(conn, ctx, sql, params, onRow, loc, writes);
  // A write nested in onRow may be committed only now, with this statement's implicit
  // transaction: count it again once that has ended.
  if (held.held().nestedWrite) writes_.fetch_add(1, std::memory_order_release);
  return r;
}

Result<int64_t> Db::run(const Context& ctx, std::string_view sql, const Params& params, const RowFn* onRow,
                        std::source_location loc) {
  if (Held* held = heldByThisThread()) {
    if (held->inTransaction) return fail(refuse(ErrCallInsideTransaction, sql, loc));
    // Inside a row function: the held connection serves what it can; a write from inside a
    // read takes the writer, whose holders never wait for a reader.
    if (held->writer) {
      const bool writes = !onRow || writesFile(*held->conn, sql);
      held->nestedWrite |= writes;
      return runOn(*held->conn, ctx, sql, params, onRow, loc, writes);
    }
    if (onRow && !writesFile(*held->conn, sql)) return runOn(*held->conn, ctx, sql, params, onRow, loc, false);
    return runOnWriter(ctx, sql, params, onRow, loc);
  }
  if (!onRow || !readers_) return runOnWriter(ctx, sql, params, onRow, loc);
  {
    auto lease = acquire(ctx, *readers_);
    if (!lease) return fail(lease.error());
    Connection& conn = **lease;
    // A statement that writes (INSERT ... RETURNING) cannot run on a reader.
    if (!writesFile(conn, sql)) {
      HeldScope held(this, conn, false, false);
      return runOn(conn, ctx, sql, params, onRow, loc, false);
    }
  }
  return runOnWriter(ctx, sql, params, onRow, loc);
}

Status Db::transaction(const Context& ctx, const std::function<Status(Tx& tx)>& body, std::source_location loc) {
  if (Held* held = heldByThisThread()) {
    if (held->inTransaction) return fail(refuse(ErrCallInsideTransaction, "BEGIN IMMEDIATE", loc));
    if (held->writer) return fail(refuse(ErrTransactionInsideRowFunction, "BEGIN IMMEDIATE", loc));
  }
  auto lease = acquire(ctx, *pool_);
  if (!lease) return fail(lease.error());
  Connection& conn = **lease;
  // IMMEDIATE takes the write lock now: a deferred transaction that later writes fails at
  // once with a busy snapshot instead of waiting for busy_timeout.
  if (auto begun = runOn(conn, ctx, "BEGIN IMMEDIATE", {}, nullptr, loc, true); !begun) return fail(begun.error());
  struct RollbackGuard {
    Connection& conn;
    ~RollbackGuard() {
      if (!conn.inTransaction()) return;
      // Runs even when the caller's context is cancelled.
      if (!conn.run(Context::background(), "ROLLBACK", {}, nullptr)) conn.broken = true;
    }
  } guard{conn};
  Tx tx(*this, conn);
  Status st = [&] {
    HeldScope held(this, conn, true, true);
    return body(tx);
  }();
  if (!st) return st;
  if (auto committed = runOn(conn, ctx, "COMMIT", {}, nullptr, loc, true); !committed) return fail(committed.error());
  return ok();
}

Status inTransaction(Executor& ex, const Context& ctx, const std::function<Status(Executor& tx)>& body,
                     std::source_location loc) {
  if (auto* db = dynamic_cast<Db*>(&ex)) return db->transaction(ctx, [&](Tx& tx) { return body(tx); }, loc);
  return body(ex);
}

Result<std::shared_ptr<Db>> Open(const Options& opts, std::shared_ptr<log::Logger> logger) {
  auto dsn = parseDSN(buildDSN(opts));
  if (!dsn) return fail(wrap("open database", dsn.error()));
  auto conn = Connection::open(*dsn);
  if (!conn) return fail(wrap("open database", conn.error()));
  // Reading the schema touches the file: a file that is not a database fails here.
  if (auto read = (*conn)->run(Context::background(), "SELECT count(*) FROM sqlite_master", {}, nullptr); !read)
    return fail(wrap("open database", read.error()));
  // Readers beside the writer only when the file really is in WAL mode (a file system without
  // shared memory keeps the old journal, where a reader would block the writer).
  std::string journal;
  RowFn mode = [&](const Row& row) { journal = row.text(0); };
  if (auto read = (*conn)->run(Context::background(), "PRAGMA journal_mode", {}, &mode); !read)
    return fail(wrap("open database", read.error()));
  const bool readPool = opts.WALMode && journal == "wal";
  std::shared_ptr<Db> db(new Db(std::move(*dsn), opts, readPool, std::move(logger)));
  std::lock_guard lk(db->pool_->mu);
  db->pool_->idle.push_back(std::move(*conn));
  db->pool_->open = 1;
  return db;
}

namespace {

bool uniqueCode(int code) { return code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY; }
bool busyCode(int code) { return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED; }

}  // namespace

Error resultError(std::string message, int extendedCode) { return Error::coded(std::move(message), extendedCode); }

bool isUniqueViolation(const Error& err) { return uniqueCode(err.code()); }

bool isBusy(const Error& err) { return busyCode(err.code()); }

}  // namespace corvanta::database
