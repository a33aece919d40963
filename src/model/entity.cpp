/*
 * Turns column descriptions into SQL text and completes a table description once its fields are
 * added. EntityBuilder calls makeColumn for each field and finishTable from build().
 */
#include "model/entity.h"

#include <cstdio>

#include "model/naming.h"

namespace corvanta::model {

std::string ColumnDef::defaultSql() const {
  if (!defaultValue) return {};
  const auto& v = defaultValue->get();
  if (auto b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (auto s = std::get_if<std::string>(&v)) return "\"" + *s + "\"";
  if (auto i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&v)) {
    char buf[32];
    // %g keeps six significant digits and drops trailing zeros, so 0.50 is written as 0.5.
    std::snprintf(buf, sizeof buf, "%g", *d);
    return buf;
  }
  return "NULL";
}

std::string ColumnDef::declaration() const {
  std::string out = "`" + name + "` " + sqlType;
  if (notNull) out += " NOT NULL";
  if (defaultValue) out += " DEFAULT " + defaultSql();
  return out;
}

int TableDef::find(std::string_view column) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == column) return int(i);
  return -1;
}

ColumnDef makeColumn(std::string field, Kind kind, std::string sqlType) {
  ColumnDef c;
  // The column name must be derived before field is moved from below. The JSON key starts as the
  // same text until json() replaces it.
  c.name = columnName(field);
  c.jsonKey = c.name;
  c.field = std::move(field);
  c.kind = kind;
  c.sqlType = std::move(sqlType);
  return c;
}

void finishTable(TableDef& t) {
  // Starting from an empty list lets the indexes be derived afresh from the columns. It is also
  // why build() appends the composite indexes after this call; added earlier, they would be lost
  // here.
  t.indexes.clear();
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const auto& c = t.columns[i];
    if (c.primaryKey) t.primaryKey = int(i);
    if (c.name == "created_at") t.createdAt = int(i);
    if (c.name == "updated_at") t.updatedAt = int(i);
    if (c.name == "deleted_at") t.deletedAt = int(i);
    for (const auto& ref : c.indexes) {
      std::string name = ref.name.empty() ? "idx_" + t.table + "_" + c.name : ref.name;
      // Fields naming the same index form one index over several columns, in field order.
      IndexDef* found = nullptr;
      for (auto& idx : t.indexes)
        if (idx.name == name) found = &idx;
      if (!found) found = &t.indexes.emplace_back(IndexDef{name, ref.unique, {}});
      found->columns.push_back(c.name);
      // One unique mention is enough to make the whole shared index unique, whichever field comes
      // first.
      found->unique = found->unique || ref.unique;
    }
  }
}

}  // namespace corvanta::model
