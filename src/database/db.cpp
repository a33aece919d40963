#include "database/db.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <atomic>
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
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Connection>> idle;  // guarded by mu
  int64_t open = 0;                               // guarded by mu; idle and lent out
  int64_t maxOpen = 0;                            // 0: unlimited
  int64_t maxIdle = kDefaultMaxIdle;
  bool retired = false;                // guarded by mu; no new lease once set
  std::atomic<uint64_t> writes{0};     // see writeGeneration
};

// A connection lent by the pool; goes back when the lease ends.
class Db::Lease {
 public:
  Lease(Db* db, std::unique_ptr<Connection> conn) : db_(db), conn_(std::move(conn)) {}
  Lease(Lease&& other) noexcept : db_(other.db_), conn_(std::move(other.conn_)) {}
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    if (conn_) db_->release(std::move(conn_));
  }
  Connection& operator*() const { return *conn_; }

 private:
  Db* db_;
  std::unique_ptr<Connection> conn_;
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
  return db_.runOn(conn_, ctx, sql, params, onRow, loc);
}

Db::Db(DSN dsn, const Options& opts, std::shared_ptr<log::Logger> logger)
    : dsn_(std::move(dsn)), logger_(logger ? std::move(logger) : log::nop()), pool_(std::make_unique<Pool>()) {
  pool_->maxOpen = opts.MaxOpenConns > 0 ? opts.MaxOpenConns : 0;
  pool_->maxIdle = opts.MaxIdleConns > 0 ? opts.MaxIdleConns : kDefaultMaxIdle;
  if (pool_->maxOpen > 0 && pool_->maxIdle > pool_->maxOpen) pool_->maxIdle = pool_->maxOpen;
}

Db::~Db() = default;

Db::PoolStats Db::stats() const {
  std::lock_guard lk(pool_->mu);
  return {pool_->open, int64_t(pool_->idle.size()), pool_->maxOpen, pool_->maxIdle};
}

Result<Db::Lease> Db::acquire(const Context& ctx) {
  auto& p = *pool_;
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
      return Lease(this, std::move(conn));
    }
    if (p.maxOpen == 0 || p.open < p.maxOpen) {
      ++p.open;
      lk.unlock();
      auto conn = Connection::open(dsn_);
      if (!conn) {
        lk.lock();
        --p.open;
        lk.unlock();
        p.cv.notify_one();
        return fail(wrap("open connection", conn.error()));
      }
      return Lease(this, std::move(*conn));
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

void Db::release(std::unique_ptr<Connection> conn) {
  std::unique_ptr<Connection> closing;  // closed after the lock is released
  auto& p = *pool_;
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
  auto& p = *pool_;
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::unique_lock lk(p.mu);
    if (p.retired && p.open == 0) return ok();
    p.retired = true;
    p.cv.notify_all();  // waiters for a connection now fail at once
    // Bounded by a deadline of its own as well: a caller without one must not hang here.
    const auto until = ctx.deadline().value_or(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    // Polled as well: a cancelled context does not notify this condition variable.
    while (int64_t(p.idle.size()) < p.open && !ctx.cancelled() && std::chrono::steady_clock::now() < until)
      p.cv.wait_until(lk, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    if (int64_t(p.idle.size()) < p.open) {
      p.retired = false;
      return fail(ctx.cancelled() ? Error(ctx.reason()) : Error("database busy: connections still in use"));
    }
    closing.swap(p.idle);
    p.open = 0;
  }
  // Every change in the write-ahead log goes into the main file; closing the last connection
  // then removes the log and its index.
  if (!closing.empty()) {
    auto& conn = *closing.front();
    if (auto r = conn.run(Context::background(), "PRAGMA wal_checkpoint(TRUNCATE)", {}, nullptr); !r)
      logger_->warn("wal checkpoint failed", {{"error", r.error()}});
  }
  closing.clear();
  return ok();
}

bool Db::retired() const {
  std::lock_guard lk(pool_->mu);
  return pool_->retired;
}

uint64_t Db::writeGeneration() const { return pool_->writes.load(std::memory_order_acquire); }

Result<int64_t> Db::runOn(Connection& conn, const Context& ctx, std::string_view sql, const Params& params,
                          const RowFn* onRow, std::source_location loc) {
  const auto start = std::chrono::steady_clock::now();
  auto r = conn.run(ctx, sql, params, onRow);
  // Counted once committed: inside a transaction only its COMMIT (or ROLLBACK) counts, so a
  // reader never caches uncommitted state under the new generation.
  if (!onRow && !conn.inTransaction()) pool_->writes.fetch_add(1, std::memory_order_release);
  if (!r && logger_->enabled(log::Level::info)) {
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::optional<int64_t> rows;
    if (!onRow) rows = 0;  // a failed write changed nothing; a query has no count
    logger_->write(log::Level::info, failedStatementText(loc, r.error(), elapsed, rows, sql), {}, loc);
  }
  return r;
}

Result<int64_t> Db::run(const Context& ctx, std::string_view sql, const Params& params, const RowFn* onRow,
                        std::source_location loc) {
  auto lease = acquire(ctx);
  if (!lease) return fail(lease.error());
  return runOn(**lease, ctx, sql, params, onRow, loc);
}

Status Db::transaction(const Context& ctx, const std::function<Status(Tx& tx)>& body, std::source_location loc) {
  auto lease = acquire(ctx);
  if (!lease) return fail(lease.error());
  Connection& conn = **lease;
  // IMMEDIATE takes the write lock now: a deferred transaction that later writes fails at
  // once with a busy snapshot instead of waiting for busy_timeout.
  if (auto begun = runOn(conn, ctx, "BEGIN IMMEDIATE", {}, nullptr, loc); !begun) return fail(begun.error());
  struct RollbackGuard {
    Connection& conn;
    ~RollbackGuard() {
      if (!conn.inTransaction()) return;
      // Runs even when the caller's context is cancelled.
      if (!conn.run(Context::background(), "ROLLBACK", {}, nullptr)) conn.broken = true;
    }
  } guard{conn};
  Tx tx(*this, conn);
  Status st = body(tx);
  if (!st) return st;
  if (auto committed = runOn(conn, ctx, "COMMIT", {}, nullptr, loc); !committed) return fail(committed.error());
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
  std::shared_ptr<Db> db(new Db(std::move(*dsn), opts, std::move(logger)));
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
