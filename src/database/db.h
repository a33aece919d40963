#pragma once
// The shared database handle: SQLite connections to one file. In WAL mode a pool of read-only
// connections serves the statements that only read (query/queryValue on the Db), so reads
// never wait behind a write; exec and transactions run on the writer pool. Without WAL, reads
// share the writer pool. Each connection runs the pragmas of the connection string when it is
// opened and keeps its prepared statements per SQL text. Values are always bound as
// parameters. A failed statement is logged once at info level with its SQL (placeholders
// only, never the values).
//
// Thread-safety: Db may be used from any number of threads at once; a pool hands each
// statement a connection of its own (with max_open_conns 1, writes queue for the one writer).
// A Tx belongs to the thread running the transaction body. A call on the Db from inside a row
// function runs on the connection that thread already holds (a write from inside a read takes
// the writer); a call on the Db from inside a transaction body fails with
// ErrCallInsideTransaction instead of waiting for the connection the thread itself holds.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string_view>
#include <vector>

#include "database/options.h"
#include "database/row.h"
#include "database/value.h"
#include "platform/context.h"
#include "platform/error.h"

namespace corvanta::log {
class Logger;
}

namespace corvanta::database {

using Params = std::vector<Value>;
using RowFn = std::function<void(const Row&)>;

// What statements run on: the pool (each statement on any free connection) or one
// transaction's connection. Cancelling the context interrupts a running statement.
class Executor {
 public:
  virtual ~Executor() = default;

  // Runs one statement; returns the number of rows it inserted, changed or deleted.
  Result<int64_t> exec(const Context& ctx, std::string_view sql, const Params& params = {},
                       std::source_location loc = std::source_location::current());
  // Runs one statement and calls onRow for every result row. onRow runs while the statement
  // holds its connection; further statements on the Db from inside onRow run on that same
  // connection and see the same snapshot (a write goes to the writer).
  Status query(const Context& ctx, std::string_view sql, const Params& params, const RowFn& onRow,
               std::source_location loc = std::source_location::current());
  // The first column of the first row; none when there is no row.
  Result<std::optional<Value>> queryValue(const Context& ctx, std::string_view sql, const Params& params = {},
                                          std::source_location loc = std::source_location::current());

 protected:
  virtual Result<int64_t> run(const Context& ctx, std::string_view sql, const Params& params, const RowFn* onRow,
                              std::source_location loc) = 0;
};

class Connection;
class Db;

// Statements of one transaction, all on the same connection.
class Tx final : public Executor {
 public:
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

 protected:
  Result<int64_t> run(const Context& ctx, std::string_view sql, const Params& params, const RowFn* onRow,
                      std::source_location loc) override;

 private:
  friend class Db;
  Tx(Db& db, Connection& conn) : db_(db), conn_(conn) {}
  Db& db_;
  Connection& conn_;
};

class Db final : public Executor {
 public:
  struct PoolStats {
    int64_t open = 0;  // connections open now (idle and in use)
    int64_t idle = 0;
    int64_t maxOpen = 0;  // 0: unlimited
    int64_t maxIdle = 0;
  };

  ~Db() override;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs body inside BEGIN IMMEDIATE ... COMMIT on one writer connection; rolls back when body
  // returns an error (which is returned) or when COMMIT fails. Inside body use only tx:
  // statements and transactions on the Db itself fail with ErrCallInsideTransaction. From
  // inside a row function of a statement on the writer it fails with
  // ErrTransactionInsideRowFunction.
  Status transaction(const Context& ctx, const std::function<Status(Tx& tx)>& body,
                     std::source_location loc = std::source_location::current());

  PoolStats stats() const;        // the writer pool
  PoolStats readerStats() const;  // the read-only pool; all zero when reads share the writer
  const DSN& dsn() const { return dsn_; }

  // Takes the handle out of service so its file may be replaced underneath: refuses every new
  // statement with ErrDatabaseClosed, waits (bounded by ctx) until every lent connection (of
  // both pools) is back, folds the write-ahead log into the main file and closes every
  // connection, the readers first so that the last one to close removes the log. A running
  // transaction finishes first. When ctx ends before the connections are back, the handle
  // stays in service and the context's error is returned. Irreversible once it succeeds.
  Status retire(const Context& ctx);
  bool retired() const;

  // Goes up after every statement that may have changed the file (anything run through
  // exec) once it is committed; readers compare it to tell whether a cached answer is still
  // the one they would compute now.
  uint64_t writeGeneration() const;

 protected:
  Result<int64_t> run(const Context& ctx, std::string_view sql, const Params& params, const RowFn* onRow,
                      std::source_location loc) override;

 private:
  friend class Tx;
  friend Result<std::shared_ptr<Db>> Open(const Options& opts, std::shared_ptr<log::Logger> logger);
  struct Pool;
  class Lease;
  struct Held;
  class HeldScope;
  static thread_local Held* held_;  // innermost first, linked through Held::outer

  Db(DSN dsn, const Options& opts, bool readPool, std::shared_ptr<log::Logger> logger);
  Result<Lease> acquire(const Context& ctx, Pool& pool);
  void release(Pool& pool, std::unique_ptr<Connection> conn);
  // Runs on conn; `writes` says the statement may change the file (see writeGeneration).
  Result<int64_t> runOn(Connection& conn, const Context& ctx, std::string_view sql, const Params& params,
                        const RowFn* onRow, std::source_location loc, bool writes);
  Result<int64_t> runOnWriter(const Context& ctx, std::string_view sql, const Params& params, const RowFn* onRow,
                              std::source_location loc);
  // Whether a query on conn would change the file (unknown texts count as writes).
  static bool writesFile(Connection& conn, std::string_view sql);
  // The innermost connection of this Db that the calling thread holds, if any.
  Held* heldByThisThread() const;
  Error refuse(const Error& err, std::string_view sql, std::source_location loc) const;
  static PoolStats statsOf(const Pool& pool);

  DSN dsn_;
  std::shared_ptr<log::Logger> logger_;
  std::unique_ptr<Pool> pool_;     // writers: exec, transactions, and reads without WAL
  std::unique_ptr<Pool> readers_;  // read-only; null when reads share the writer
  std::atomic<uint64_t> writes_{0};  // see writeGeneration
};

// Runs body in one BEGIN IMMEDIATE transaction: a new one when `ex` is the Db, the running one
// when it is already a Tx, so operations that need a transaction can be combined in a larger one.
Status inTransaction(Executor& ex, const Context& ctx, const std::function<Status(Executor& tx)>& body,
                     std::source_location loc = std::source_location::current());

// Opens (and creates when missing) the database file: builds the connection string, opens a
// first connection, runs its pragmas and reads the schema, so a file that is not a database
// fails here. Errors are prefixed with the step ("open database: ...").
Result<std::shared_ptr<Db>> Open(const Options& opts, std::shared_ptr<log::Logger> logger);

// Every statement on a retired handle fails with this error.
inline const Error ErrDatabaseClosed = Error::named("database closed");
// A statement or transaction on the Db from inside a transaction body of the same thread (it
// would wait for the connection its own transaction holds): use the Tx.
inline const Error ErrCallInsideTransaction = Error::named("database call inside a transaction");
// A transaction begun from inside a row function of a statement on the writer, whose
// connection the calling thread still holds.
inline const Error ErrTransactionInsideRowFunction = Error::named("transaction inside a row function");

// The error of a failed SQLite call: its message and its extended result code. It has no kind:
// the routes answer a database failure as an internal error whatever its code.
Error resultError(std::string message, int extendedCode);

// True when err (or a cause it wraps) is a violated UNIQUE or PRIMARY KEY constraint.
bool isUniqueViolation(const Error& err);
// True when err comes from a busy or locked database.
bool isBusy(const Error& err);

}  // namespace corvanta::database
