#pragma once
// Generic reads and writes of any described record (see model/entity.h), so that each
// repository only states its conditions and orders. The rules they implement:
//  - reads, counts, updates and deletes of soft-deleted records see live rows only, unless
//    the condition asks for deleted rows too (Where::withDeleted);
//  - insert: a new UUID when the identifier is empty, created_at when zero, updated_at now,
//    and columns with a declared default that hold a zero value are left to the default
//    (except the columns named in InsertOptions::keepGiven);
//  - save: writes every column of the row with the record's identifier, or inserts it;
//  - assign-upsert: first-or-create that writes only the non-zero fields on a found row.
// Condition texts are fixed SQL written by the repositories; values go in as parameters.
// Stateless; thread-safe as far as the executor is.
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/db.h"
#include "database/sql_text.h"
#include "model/entity.h"
#include "platform/crypto/random.h"
#include "platform/context.h"
#include "platform/error.h"

namespace corvanta::repository {

using Loc = std::source_location;

// A WHERE condition ("`user_id` = ?") and its parameters; an empty condition matches all.
struct Where {
  std::string sql;
  database::Params params;
  bool withDeleted = false;  // include soft-deleted rows
};

struct ListOptions {
  std::string orderBy;  // "`created_at` DESC"; empty: storage order
  int64_t limit = -1;   // negative: no limit; 0: no rows
  int64_t offset = 0;   // skipped rows when greater than 0
};

struct InsertOptions {
  std::vector<std::string_view> keepGiven;  // columns stored as given even when zero
};

using Assignments = std::vector<std::pair<std::string, database::Value>>;

// A write's outcome without its row count.
inline Status asStatus(const Result<int64_t>& r) { return r ? ok() : fail(r.error()); }

namespace detail {

using database::concat;
inline std::string quote(std::string_view ident) { return database::quoteIdent(ident); }

template <class T>
const std::string& selectList() {
  static const std::string list = [] {
    std::string s;
    for (const auto& c : model::describe<T>().table.columns) s += concat({s.empty() ? "" : ",", quote(c.name)});
    return s;
  }();
  return list;
}

template <class T>
std::string whereClause(const Where& w) {
  const auto& t = model::describe<T>().table;
  std::string cond = w.sql;
  if (t.softDelete() && !w.withDeleted)
    cond = cond.empty() ? "`deleted_at` IS NULL" : "(" + cond + ") AND `deleted_at` IS NULL";
  return cond.empty() ? std::string() : " WHERE " + cond;
}

template <class T>
T readRow(const database::Row& row) {
  const auto& e = model::describe<T>();
  T rec{};
  for (size_t i = 0; i < e.members.size(); ++i) e.set(rec, i, row.value(int(i)));
  return rec;
}

template <class T>
database::Value pkValue(const T& rec) {
  const auto& e = model::describe<T>();
  return e.get(rec, size_t(e.table.primaryKey));
}

// The INSERT for rec under the insert rule; fills in identifier and times first. Returns the
// statement, its parameters and the columns left to their defaults.
template <class T>
std::string insertSQL(T& rec, const InsertOptions& opts, database::Params& params, std::vector<size_t>& defaulted,
                      std::vector<size_t>& written) {
  const auto& e = model::describe<T>();
  const auto& t = e.table;
  const size_t pk = size_t(t.primaryKey);
  if (t.columns[pk].name == "id" && e.isZero(rec, pk)) e.set(rec, pk, crypto::newUUIDv4());
  const Time now = Time::now();
  if (t.createdAt >= 0 && e.isZero(rec, size_t(t.createdAt))) e.set(rec, size_t(t.createdAt), now);
  if (t.updatedAt >= 0) e.set(rec, size_t(t.updatedAt), now);

  std::string cols, marks;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const auto& c = t.columns[i];
    bool keep = false;
    for (auto k : opts.keepGiven) keep = keep || k == c.name;
    if (c.defaultValue && !keep && e.isZero(rec, i)) {
      defaulted.push_back(i);
      continue;
    }
    written.push_back(i);
    cols += concat({cols.empty() ? "" : ",", quote(c.name)});
    marks += marks.empty() ? "?" : ",?";
    params.push_back(e.get(rec, i));
  }
  return concat({"INSERT INTO ", quote(t.table), " (", cols, ") VALUES (", marks, ")"});
}

// Every non-zero field of rec but the identifier and deleted_at: what a refresh writes.
template <class T>
Assignments nonZeroFields(const T& rec) {
  const auto& e = model::describe<T>();
  const auto& t = e.table;
  Assignments sets;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (int(i) == t.primaryKey || int(i) == t.deletedAt || e.isZero(rec, i)) continue;
    sets.emplace_back(t.columns[i].name, e.get(rec, i));
  }
  return sets;
}

template <class T>
void applyDefaults(T& rec, const std::vector<size_t>& defaulted) {
  const auto& e = model::describe<T>();
  for (size_t i : defaulted) e.set(rec, i, *e.table.columns[i].defaultValue);
}

}  // namespace detail

// The first matching row by primary key; none when nothing matches.
template <class T>
Result<std::optional<T>> findFirst(database::Executor& db, const Context& ctx, const Where& w,
                                   Loc loc = Loc::current()) {
  const auto& t = model::describe<T>().table;
  std::string sql =
      detail::concat({"SELECT ", detail::selectList<T>(), " FROM ", detail::quote(t.table), detail::whereClause<T>(w),
                      " ORDER BY ", detail::quote(t.table), ".", detail::quote(t.pk().name), " LIMIT 1"});
  std::optional<T> out;
  auto st = db.query(
      ctx, sql, w.params, [&](const database::Row& row) { out = detail::readRow<T>(row); }, loc);
  if (!st) return fail(st.error());
  return out;
}

template <class T>
Result<std::vector<T>> listWhere(database::Executor& db, const Context& ctx, const Where& w,
                                 const ListOptions& opts = {}, Loc loc = Loc::current()) {
  const auto& t = model::describe<T>().table;
  std::string sql =
      detail::concat({"SELECT ", detail::selectList<T>(), " FROM ", detail::quote(t.table), detail::whereClause<T>(w)});
  if (!opts.orderBy.empty()) sql += " ORDER BY " + opts.orderBy;
  database::Params params;
  params.reserve(w.params.size() + 2);
  params.insert(params.end(), w.params.begin(), w.params.end());
  if (opts.limit >= 0 || opts.offset > 0) {
    sql += " LIMIT ?";
    params.emplace_back(opts.limit >= 0 ? opts.limit : int64_t(-1));
    if (opts.offset > 0) {
      sql += " OFFSET ?";
      params.emplace_back(opts.offset);
    }
  }
  std::vector<T> out;
  auto st = db.query(
      ctx, sql, params, [&](const database::Row& row) { out.push_back(detail::readRow<T>(row)); }, loc);
  if (!st) return fail(st.error());
  return out;
}

template <class T>
Result<int64_t> countWhere(database::Executor& db, const Context& ctx, const Where& w, Loc loc = Loc::current()) {
  const auto& t = model::describe<T>().table;
  auto v = db.queryValue(
      ctx, detail::concat({"SELECT count(*) FROM ", detail::quote(t.table), detail::whereClause<T>(w)}), w.params, loc);
  if (!v) return fail(v.error());
  return *v ? (*v)->asInt() : 0;
}

// Inserts rec and fills its identifier, times and defaulted columns in place.
template <class T>
Status insertRecord(database::Executor& db, const Context& ctx, T& rec, const InsertOptions& opts = {},
                    Loc loc = Loc::current()) {
  database::Params params;
  std::vector<size_t> defaulted, written;
  std::string sql = detail::insertSQL(rec, opts, params, defaulted, written);
  if (auto r = db.exec(ctx, sql, params, loc); !r) return fail(r.error());
  detail::applyDefaults(rec, defaulted);
  return ok();
}

// Sets the named columns (and updated_at, when the record has it) on the matching rows.
template <class T>
Result<int64_t> updateColumns(database::Executor& db, const Context& ctx, const Where& w, Assignments sets,
                              Loc loc = Loc::current()) {
  const auto& t = model::describe<T>().table;
  if (t.updatedAt >= 0) {
    std::erase_if(sets, [](const auto& s) { return s.first == "updated_at"; });
    sets.emplace_back("updated_at", Time::now());
  }
  if (sets.empty()) return int64_t(0);
  std::string sql = detail::concat({"UPDATE ", detail::quote(t.table), " SET "});
  database::Params params;
  for (size_t i = 0; i < sets.size(); ++i) {
    if (t.find(sets[i].first) < 0) return fail(detail::concat({"unknown column ", sets[i].first, " of ", t.table}));
    sql += detail::concat({i ? "," : "", detail::quote(sets[i].first), "=?"});
    params.push_back(std::move(sets[i].second));
  }
  sql += detail::whereClause<T>(w);
  params.insert(params.end(), w.params.begin(), w.params.end());
  return db.exec(ctx, sql, params, loc);
}

// Soft-deletes the matching live rows of a soft-deleted record; removes rows of the others.
template <class T>
Result<int64_t> deleteWhere(database::Executor& db, const Context& ctx, const Where& w, Loc loc = Loc::current()) {
  const auto& t = model::describe<T>().table;
  if (!t.softDelete())
    return db.exec(ctx, detail::concat({"DELETE FROM ", detail::quote(t.table), detail::whereClause<T>(w)}), w.params,
                   loc);
  database::Params params{Time::now()};
  params.insert(params.end(), w.params.begin(), w.params.end());
  return db.exec(ctx,
                 detail::concat({"UPDATE ", detail::quote(t.table), " SET `deleted_at`=?", detail::whereClause<T>(w)}),
                 params, loc);
}

// Removes the matching rows for good, deleted or not.
template <class T>
Result<int64_t> purgeWhere(database::Executor& db, const Context& ctx, const Where& w, Loc loc = Loc::current()) {
  const auto& t = model::describe<T>().table;
  Where all = w;
  all.withDeleted = true;
  return db.exec(ctx, detail::concat({"DELETE FROM ", detail::quote(t.table), detail::whereClause<T>(all)}), w.params,
                 loc);
}

namespace detail {
template <class T>
Status saveRecordIn(database::Executor& db, const Context& ctx, T& rec, Loc loc);
template <class T>
Status assignUpsertIn(database::Executor& db, const Context& ctx, T& rec, const Where& match, Loc loc);
}  // namespace detail

// Writes every column of rec to the live row with its identifier (updated_at = now); inserts
// it when there is none, overwriting a row that holds the identifier but is not live. One
// transaction.
template <class T>
Status saveRecord(database::Executor& db, const Context& ctx, T& rec, Loc loc = Loc::current()) {
  return database::inTransaction(
      db, ctx, [&](database::Executor& tx) { return detail::saveRecordIn(tx, ctx, rec, loc); }, loc);
}

// First-or-create on match: inserts rec when no live row matches; otherwise writes rec's
// non-zero fields (and updated_at) on the first match and loads the stored row into rec. One
// transaction.
template <class T>
Status assignUpsert(database::Executor& db, const Context& ctx, T& rec, const Where& match, Loc loc = Loc::current()) {
  return database::inTransaction(
      db, ctx, [&](database::Executor& tx) { return detail::assignUpsertIn(tx, ctx, rec, match, loc); }, loc);
}

template <class T>
Status detail::saveRecordIn(database::Executor& db, const Context& ctx, T& rec, Loc loc) {
  const auto& e = model::describe<T>();
  const auto& t = e.table;
  const size_t pk = size_t(t.primaryKey);
  if (e.isZero(rec, pk) && t.columns[pk].name == "id") return insertRecord(db, ctx, rec, {}, loc);
  if (t.updatedAt >= 0) e.set(rec, size_t(t.updatedAt), Time::now());

  std::string sql = detail::concat({"UPDATE ", detail::quote(t.table), " SET "});
  database::Params params;
  for (size_t i = 0, n = 0; i < t.columns.size(); ++i) {
    if (i == pk) continue;
    sql += detail::concat({n++ ? "," : "", detail::quote(t.columns[i].name), "=?"});
    params.push_back(e.get(rec, i));
  }
  Where byPk{detail::concat({detail::quote(t.columns[pk].name), " = ?"}), {e.get(rec, pk)}};
  sql += detail::whereClause<T>(byPk);
  params.push_back(e.get(rec, pk));
  auto changed = db.exec(ctx, sql, params, loc);
  if (!changed) return fail(changed.error());
  if (*changed > 0) return ok();

  database::Params insParams;
  std::vector<size_t> defaulted, written;
  std::string ins = detail::insertSQL(rec, {}, insParams, defaulted, written);
  ins += detail::concat({" ON CONFLICT (", detail::quote(t.columns[pk].name), ") DO UPDATE SET "});
  size_t n = 0;
  for (size_t i : written) {
    if (i == pk) continue;
    const auto col = detail::quote(t.columns[i].name);
    ins += detail::concat({n++ ? "," : "", col, "=excluded.", col});
  }
  if (n == 0) {
    const auto col = detail::quote(t.columns[pk].name);
    ins += detail::concat({col, "=excluded.", col});
  }
  if (auto r = db.exec(ctx, ins, insParams, loc); !r) return fail(r.error());
  detail::applyDefaults(rec, defaulted);
  return ok();
}

template <class T>
Status detail::assignUpsertIn(database::Executor& db, const Context& ctx, T& rec, const Where& match, Loc loc) {
  const auto& t = model::describe<T>().table;
  auto found = findFirst<T>(db, ctx, match, loc);
  if (!found) return fail(found.error());
  if (!*found) return insertRecord(db, ctx, rec, {}, loc);
  Assignments sets = detail::nonZeroFields(rec);
  database::Value id = detail::pkValue(**found);
  Where byPk{detail::concat({detail::quote(t.pk().name), " = ?"}), {id}};
  if (auto r = updateColumns<T>(db, ctx, byPk, std::move(sets), loc); !r) return fail(r.error());
  auto stored = findFirst<T>(db, ctx, byPk, loc);
  if (!stored) return fail(stored.error());
  rec = stored->value_or(**found);
  return ok();
}

// Like assignUpsert, in one statement when a live row matches: writes rec's non-zero fields
// (and updated_at) on the matching live rows, or inserts rec when none matches. rec is not
// reloaded from the store.
template <class T>
Status assignOrInsert(database::Executor& db, const Context& ctx, T& rec, const Where& match, Loc loc = Loc::current()) {
  auto changed = updateColumns<T>(db, ctx, match, detail::nonZeroFields(rec), loc);
  if (!changed) return fail(changed.error());
  if (*changed > 0) return ok();
  return insertRecord(db, ctx, rec, {}, loc);
}

}  // namespace corvanta::repository
