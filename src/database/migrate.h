#pragma once
// Brings the schema up to date at start: for every record, in a fixed order, creates its
// table when missing (all columns in field order, then its indexes), otherwise adds missing
// columns at the end and creates missing indexes. Nothing is ever dropped or renamed.
// SQLite cannot change a column's type or default in place, so such differences stay.
// Run once, before any service uses the handle.
#include "database/db.h"
#include "model/entity.h"
#include "platform/context.h"
#include "platform/error.h"

namespace corvanta::database {

Status AutoMigrate(const Context& ctx, Db& db);
inline Status AutoMigrate(Db& db) { return AutoMigrate(Context::background(), db); }

// One table; exposed for tests and tools.
Status migrateTable(const Context& ctx, Executor& db, const model::TableDef& table);

// The statements migrateTable issues for a missing table, in order.
std::string createTableSQL(const model::TableDef& table);
std::string createIndexSQL(const model::TableDef& table, const model::IndexDef& index);

}  // namespace corvanta::database
