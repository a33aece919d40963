#pragma once
// Row: the current result row of a running query, handed to the caller's row function. It
// is only valid inside that call. Columns are counted from 0. Not thread-safe (it belongs to
// the statement that produced it).
#include <cstdint>
#include <string>
#include <string_view>

#include "database/value.h"
#include "platform/time.h"

struct sqlite3_stmt;

namespace corvanta::database {

class Row {
 public:
  int columns() const;
  std::string_view name(int i) const;
  bool isNull(int i) const;

  int64_t int64(int i) const;
  double real(int i) const;
  std::string text(int i) const;  // NULL -> ""
  bool boolean(int i) const;      // stored 0/1
  // Any of the stored text forms; NULL or unreadable text -> the zero time.
  Time time(int i) const;
  // The column as stored; text of a column declared datetime becomes a Time.
  Value value(int i) const;

 private:
  friend class Connection;
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_;
};

}  // namespace corvanta::database
