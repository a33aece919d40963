#pragma once
// One SQLite connection of a pool, with its prepared statements cached per SQL text and a
// progress handler that interrupts a statement whose context is cancelled. Internal to the
// database layer (the only header that includes sqlite3.h). Used by one thread at a time:
// a pool lends a connection to exactly one caller (and its nested calls on the same thread).
#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "database/db.h"
#include "database/options.h"

namespace corvanta::database {

class Connection {
 public:
  enum class Access { readWrite, readOnly };
  // Opens the file and runs the pragmas in order. A read-write connection creates a missing
  // file; a read-only one leaves out the journal mode, which only a writer can set.
  static Result<std::unique_ptr<Connection>> open(const DSN& dsn, Access access = Access::readWrite);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement with its parameters bound, calling onRow (when given) per result row.
  // Returns the number of rows changed. Errors carry SQLite's message, or the context's
  // reason when the statement was interrupted by cancellation.
  Result<int64_t> run(const Context& ctx, std::string_view sql, const Params& params, const RowFn* onRow);

  // Whether sql leaves the file as it is (prepares it, and keeps it cached, on this connection).
  Result<bool> readsOnly(std::string_view sql);

  bool inTransaction() const { return !sqlite3_get_autocommit(db_); }
  // Set when the connection is left in a state it must not be reused in.
  bool broken = false;

 private:
  explicit Connection(sqlite3* db);
  Result<sqlite3_stmt*> prepare(std::string_view sql, bool& cached);
  Error lastError() const;
  static int onProgress(void* self);

  // Statements keep their SQL text alive as the key. Bounded: the cache is dropped when full.
  static constexpr size_t kMaxCachedStatements = 512;
  // Progress callbacks come every this many virtual-machine steps.
  static constexpr int kProgressSteps = 1000;

  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
  const Context* ctx_ = nullptr;  // context of the running statement, for onProgress
};

}  // namespace corvanta::database
