/*
 * Reads the columns of a statement's current row through SQLite's column functions. The plain
 * typed readers lean on SQLite's own conversions, while value and time first look at the type
 * actually stored.
 */
#include "database/row.h"

#include <sqlite3.h>

#include <cctype>

namespace corvanta::database {

namespace {

bool declaredAsTime(sqlite3_stmt* stmt, int i) {
  // SQLite gives no declared type for an expression such as count(*), so text from one is not
  // turned into a Time.
  const char* decl = sqlite3_column_decltype(stmt, i);
  if (!decl) return false;
  std::string d(decl);
  for (auto& c : d) c = char(std::tolower(c));
  return d == "datetime" || d == "timestamp" || d == "date";
}

}  // namespace

int Row::columns() const { return sqlite3_column_count(stmt_); }

std::string_view Row::name(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n ? std::string_view(n) : std::string_view();
}

bool Row::isNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

int64_t Row::int64(int i) const { return sqlite3_column_int64(stmt_, i); }

double Row::real(int i) const { return sqlite3_column_double(stmt_, i); }

std::string Row::text(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  if (!p) return {};
  // The length is asked for after sqlite3_column_text, since that call may convert the column and
  // change its size. Passing it explicitly also keeps text with embedded zero bytes whole.
  return std::string(p, size_t(sqlite3_column_bytes(stmt_, i)));
}

bool Row::boolean(int i) const { return value(i).asBool(); }

Time Row::time(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_NULL:
      return Time();
    case SQLITE_INTEGER:
      return Value(int64(i)).asTime();
    default:
      return Time::parse(text(i)).value_or(Time());
  }
}

Value Row::value(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_NULL:
      return {};
    case SQLITE_INTEGER:
      return int64(i);
    case SQLITE_FLOAT:
      return real(i);
    // Text that does not parse as a time is returned unchanged, so a datetime column can still
    // yield a string.
    default: {
      std::string t = text(i);
      if (declaredAsTime(stmt_, i))
        if (auto parsed = Time::parse(t)) return *parsed;
      return t;
    }
  }
}

}  // namespace corvanta::database
