#include "database/connection.h"

#include <utility>

#include "database/sql_text.h"

namespace corvanta::database {

namespace {

// The count is checked first because SQLite treats an unbound parameter as NULL and would run the
// statement anyway.
Status bind(sqlite3_stmt* stmt, const Params& params) {
  const int expected = sqlite3_bind_parameter_count(stmt);
  if (expected != int(params.size()))
    return fail(
        concat({"sql: expected ", std::to_string(expected), " arguments, got ", std::to_string(params.size())}));
  for (int i = 0; i < expected; ++i) {
    const auto& v = params[size_t(i)].get();
    // SQLite numbers parameters from 1, the vector from 0.
    const int at = i + 1;
    int rc = std::visit(
        [&](const auto& x) -> int {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, std::monostate>)
            return sqlite3_bind_null(stmt, at);
          else if constexpr (std::is_same_v<X, int64_t>)
            return sqlite3_bind_int64(stmt, at, x);
          else if constexpr (std::is_same_v<X, double>)
            return sqlite3_bind_double(stmt, at, x);
          else if constexpr (std::is_same_v<X, bool>)
            return sqlite3_bind_int(stmt, at, x ? 1 : 0);
          else if constexpr (std::is_same_v<X, std::string>)
            return sqlite3_bind_text64(stmt, at, x.data(), x.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          else {
            // text dies at the end of this branch; SQLITE_TRANSIENT makes SQLite copy the bytes
            // before then.
            std::string text = x.sqlText();
            return sqlite3_bind_text64(stmt, at, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          }
        },
        v);
    if (rc != SQLITE_OK) return fail(std::string("bind: ") + sqlite3_errstr(rc));
  }
  return ok();
}

// Puts a statement back for its next use whatever way the run ends.
struct StatementGuard {
  sqlite3_stmt* stmt;
  bool cached;
  ~StatementGuard() {
    if (cached) {
      // Also needed after a failed or cancelled run: until it is reset, the statement stays busy,
      // and prepare would not reuse it.
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    } else {
      sqlite3_finalize(stmt);
    }
  }
};

// SQLite keeps memory statistics unless told otherwise, and that takes one process-wide lock
// on every allocation it makes: readers on several threads then queue on each other. Nothing
// here reads those statistics. It must be said before the library initialises, that is before
// the first connection opens.
void configureLibrary() {
  static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)configured;
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const DSN& dsn, Access access) {
  configureLibrary();
  sqlite3* raw = nullptr;
  const bool reader = access == Access::readOnly;
  const int flags = (reader ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(dsn.path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails, and the message lives in it, so the
    // error is built before the handle is closed.
    Error err = resultError(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc), raw ? sqlite3_extended_errcode(raw) : rc);
    sqlite3_close_v2(raw);
    return fail(err);
  }
  std::unique_ptr<Connection> conn(new Connection(raw));
  for (const auto& pragma : dsn.pragmas) {
    // Changing the journal mode can require writing to the database file, which a read-only handle
    // cannot do.
    if (reader && pragma.starts_with("journal_mode(")) continue;
    auto done = conn->run(Context::background(), concat({"PRAGMA ", pragma}), {}, nullptr);
    if (!done) return fail(done.error());
  }
  return conn;
}

Connection::Connection(sqlite3* db) : db_(db) {
  sqlite3_extended_result_codes(db_, 1);
  // SQLite keeps this pointer, so the object must stay at one address; open therefore hands it out
  // in a unique_ptr.
  sqlite3_progress_handler(db_, kProgressSteps, &Connection::onProgress, this);
}

Connection::~Connection() {
  // With statements left open, sqlite3_close_v2 would postpone the real close.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

// A non-zero result makes SQLite end the running step with SQLITE_INTERRUPT, which run turns into
// the context's reason.
int Connection::onProgress(void* self) {
  auto* c = static_cast<Connection*>(self);
  return c->ctx_ && c->ctx_->cancelled() ? 1 : 0;
}

Error Connection::lastError() const { return resultError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)); }

// cached tells who owns the result: true means the cache does, false means the caller must
// finalize it.
Result<sqlite3_stmt*> Connection::prepare(std::string_view sql, bool& cached) {
  auto it = cache_.find(sql);
  // A statement still running (a nested call from a row function) cannot be shared.
  if (it != cache_.end() && !sqlite3_stmt_busy(it->second)) {
    cached = true;
    return it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) return fail(lastError());
  // Text holding only spaces or comments prepares without error but yields no statement.
  if (!stmt) return fail("empty statement");
  // "SELECT 1; " passes, "SELECT 1; SELECT 2" does not; a comment after the semicolon is refused
  // too.
  for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
      sqlite3_finalize(stmt);
      return fail("more than one statement in one call");
    }
  }
  // False when the cached copy is busy; the second copy then stays private to this call.
  cached = it == cache_.end();
  if (cached) {
    if (cache_.size() >= kMaxCachedStatements) {
      // Drops every idle statement at once. Busy ones are still being stepped by an outer run, so
      // the cache may exceed the limit for a while.
      for (auto at = cache_.begin(); at != cache_.end();) {
        if (sqlite3_stmt_busy(at->second)) {
          ++at;
          continue;
        }
        sqlite3_finalize(at->second);
        at = cache_.erase(at);
      }
    }
    cache_.emplace(std::string(sql), stmt);
  }
  return stmt;
}

Result<bool> Connection::readsOnly(std::string_view sql) {
  bool cached = false;
  auto prepared = prepare(sql, cached);
  if (!prepared) return fail(prepared.error());
  const bool readOnly = sqlite3_stmt_readonly(*prepared) != 0;
  if (!cached) sqlite3_finalize(*prepared);
  return readOnly;
}

Result<int64_t> Connection::run(const Context& ctx, std::string_view sql, const Params& params, const RowFn* onRow) {
  if (ctx.cancelled()) return fail(ctx.reason());
  bool cached = false;
  auto prepared = prepare(sql, cached);
  if (!prepared) return fail(prepared.error());
  sqlite3_stmt* stmt = *prepared;
  StatementGuard guard{stmt, cached};
  if (auto bound = bind(stmt, params); !bound) return fail(bound.error());

  // A row function may call run again; Restore gives the outer run its context back on every
  // return path.
  const Context* outer = std::exchange(ctx_, &ctx);
  struct Restore {
    const Context*& slot;
    const Context* value;
    ~Restore() { slot = value; }
  } restore{ctx_, outer};

  // The counter covers the connection's whole life, so the difference is this run's changes,
  // including those of triggers and nested runs.
  const int64_t before = sqlite3_total_changes64(db_);
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      if (onRow) (*onRow)(Row(stmt));
      // Rows can be cheap enough that the progress handler never runs between them.
      if (ctx.cancelled()) return fail(ctx.reason());
      continue;
    }
    if (rc == SQLITE_DONE) break;
    // Extended codes are on, so the low byte is compared to get the primary code.
    if ((rc & 0xff) == SQLITE_INTERRUPT && ctx.cancelled()) return fail(ctx.reason());
    return fail(lastError());
  }
  return sqlite3_total_changes64(db_) - before;
}

}  // namespace corvanta::database
