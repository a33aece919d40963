#include "database/migrate.h"

#include <set>
#include <tuple>

#include "database/sql_text.h"
#include "model/records.h"

namespace corvanta::database {

namespace {

std::string quote(std::string_view ident) { return quoteIdent(ident); }

Result<bool> exists(const Context& ctx, Executor& db, std::string_view type, std::string_view name) {
  // A failed query and a query without a row are separate cases, so the result is unwrapped twice
  // below before the count is read.
  auto v = db.queryValue(ctx, "SELECT count(*) FROM sqlite_master WHERE type = ? AND name = ?", {type, name});
  if (!v) return fail(v.error());
  return *v && v->value().asInt() > 0;
}

// Column 1 of a table_info row is the column's name; column 0 is its position in the table.
Result<std::set<std::string>> existingColumns(const Context& ctx, Executor& db, const std::string& table) {
  std::set<std::string> names;
  // table_info cannot take a bound table name; the name comes from a record description.
  auto st = db.query(ctx, concat({"PRAGMA table_info(", quote(table), ")"}), {},
                     [&](const Row& row) { names.insert(row.text(1)); });
  if (!st) return fail(st.error());
  return names;
}

}  // namespace

std::string createTableSQL(const model::TableDef& t) {
  std::string sql = concat({"CREATE TABLE ", quote(t.table), " ("});
  // A comma may follow each declaration because the primary key clause comes last and closes the
  // list.
  for (const auto& c : t.columns) sql += c.declaration() + ",";
  sql += concat({"PRIMARY KEY (", quote(t.pk().name), "))"});
  return sql;
}

std::string createIndexSQL(const model::TableDef& t, const model::IndexDef& idx) {
  std::string sql = idx.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
  sql += concat({quote(idx.name), " ON ", quote(t.table), "("});
  for (size_t i = 0; i < idx.columns.size(); ++i) sql += concat({i ? "," : "", quote(idx.columns[i])});
  return sql + ")";
}

Status migrateTable(const Context& ctx, Executor& db, const model::TableDef& t) {
  auto present = exists(ctx, db, "table", t.table);
  if (!present) return fail(present.error());
  if (!*present) {
    if (auto r = db.exec(ctx, createTableSQL(t)); !r) return fail(r.error());
  } else {
    auto have = existingColumns(ctx, db, t.table);
    if (!have) return fail(have.error());
    for (const auto& c : t.columns) {
      if (have->contains(c.name)) continue;
      // SQLite refuses to add a PRIMARY KEY or UNIQUE column this way, and a NOT NULL one needs a
      // non-null default, so a new field's declaration has to respect that.
      if (auto r = db.exec(ctx, concat({"ALTER TABLE ", quote(t.table), " ADD ", c.declaration()})); !r)
        return fail(r.error());
    }
  }
  // Indexes come after the columns because an index may name a column that was added just above.
  for (const auto& idx : t.indexes) {
    auto indexed = exists(ctx, db, "index", idx.name);
    if (!indexed) return fail(indexed.error());
    if (*indexed) continue;
    if (auto r = db.exec(ctx, createIndexSQL(t, idx)); !r) return fail(r.error());
  }
  return ok();
}

// One transaction for the whole migration: a fresh file then costs one commit instead of one
// per statement, and a failed step leaves the schema as it was.
Status AutoMigrate(const Context& ctx, Db& db) {
  return db.transaction(ctx, [&](Tx& tx) {
    Status result = ok();
    auto step = [&]<class T>(std::type_identity<T>) {
      if (result) result = migrateTable(ctx, tx, model::describe<T>().table);
    };
    // The tuple is built only so that its element types can be deduced. The comma fold runs left
    // to right, which keeps the tables in the tuple's order.
    std::apply([&](auto... recs) { (step(std::type_identity<decltype(recs)>{}), ...); }, model::MigrationOrder{});
    return result;
  });
}

}  // namespace corvanta::database
