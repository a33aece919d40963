#pragma once
// The shared database handle: a pool of SQLite connections to one file. Each connection runs
// the pragmas of the connection string when it is opened and keeps its prepared statements
// per SQL text. Values are always bound as parameters. A failed statement is logged once at
// info level with its SQL (placeholders only, never the values).
//
// Thread-safety: Db may be used from any number of threads at once; the pool hands each
// statement a connection of its own (with max_open_conns 1, statements queue for the one
// connection). A Tx belongs to the thread running the transaction body.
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
  // Runs one statement and calls onRow for every result row. onRow runs while the
  // statement holds its connection: with one pooled connection, statements on the Db from
  // inside onRow would wait for ever (collect the rows first, or use a Tx).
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

  // Runs body inside BEGIN IMMEDIATE ... COMMIT on one connection; rolls back when body
  // returns an error (which is returned) or when COMMIT fails. Inside body use only tx:
  // with one pooled connection, statements on the Db itself would wait for ever.
  Status transaction(const Context& ctx, const std::function<Status(Tx& tx)>& body,
                     std::source_location loc = std::source_location::current());

  PoolStats stats() const;
  const DSN& dsn() const { return dsn_; }

  // Takes the handle out of service so its file may be replaced underneath: refuses every new
  // statement with ErrDatabaseClosed, waits (bounded by ctx) until every lent connection is
  // back, folds the write-ahead log into the main file and closes every connection. A running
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

  Db(DSN dsn, const Options& opts, std::shared_ptr<log::Logger> logger);
  Result<Lease> acquire(const Context& ctx);
  void release(std::unique_ptr<Connection> conn);
  Result<int64_t> runOn(Connection& conn, const Context& ctx, std::string_view sql, const Params& params,
                        const RowFn* onRow, std::source_location loc);

  DSN dsn_;
  std::shared_ptr<log::Logger> logger_;
  std::unique_ptr<Pool> pool_;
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

// The error of a failed SQLite call: its message and its extended result code. It has no kind:
// the routes answer a database failure as an internal error whatever its code.
Error resultError(std::string message, int extendedCode);

// True when err (or a cause it wraps) is a violated UNIQUE or PRIMARY KEY constraint.
bool isUniqueViolation(const Error& err);
// True when err comes from a busy or locked database.
bool isBusy(const Error& err);

}  // namespace corvanta::database
