#pragma once
// The one description of a stored record: for every field, in declaration order, its column
// (name by the naming rule, declared SQL type, NOT NULL, DEFAULT, indexes), its JSON key and
// JSON rule, and the member it lives in. The migration, inserts, selects, updates and the JSON
// writer all read this description, so a column cannot drift from its JSON key.
// Descriptions are built once (function-local statics) and are immutable afterwards, so any
// thread may read them.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "database/value.h"
#include "model/base.h"
#include "model/naming.h"
#include "platform/time.h"

namespace corvanta::model {

// What a member holds; decides the SQL type, the zero value and the JSON form.
enum class Kind { Text, Bool, Int, Int64, Float, Time, OptionalTime };

// How a field appears in the JSON form.
enum class JsonRule {
  Always,          // always written
  OmitEmpty,       // left out when it holds its zero value (empty text, 0, false, absent time)
  Never,           // never written
  NullWhenAbsent,  // optional time: null when absent
};

struct IndexRef {
  std::string name;  // empty: "idx_" + table + "_" + column
  bool unique = false;
};

struct ColumnDef {
  std::string field;    // name of the member, e.g. "TMDbID"
  std::string name;     // column, e.g. "tm_db_id"
  std::string sqlType;  // as declared to SQLite, e.g. "text", "varchar(36)"
  Kind kind = Kind::Text;
  bool notNull = false;
  bool primaryKey = false;
  std::optional<database::Value> defaultValue;
  std::vector<IndexRef> indexes;
  std::string jsonKey;
  JsonRule json = JsonRule::Always;

  // The default as written after DEFAULT: true/false, "text", numbers.
  std::string defaultSql() const;
  // "`name` type[ NOT NULL][ DEFAULT x]" as used by CREATE TABLE and ALTER TABLE ADD.
  std::string declaration() const;
};

struct IndexDef {
  std::string name;
  bool unique = false;
  std::vector<std::string> columns;
};

struct TableDef {
  std::string record;  // "User"
  std::string table;   // "users"
  std::vector<ColumnDef> columns;
  std::vector<IndexDef> indexes;  // in order of first mention
  int primaryKey = -1;
  int createdAt = -1;
  int updatedAt = -1;
  int deletedAt = -1;

  bool softDelete() const { return deletedAt >= 0; }
  // Position of a column by name, -1 when absent.
  int find(std::string_view column) const;
  const ColumnDef& pk() const { return columns[size_t(primaryKey)]; }
};

template <class T>
using Member = std::variant<std::string T::*, bool T::*, int T::*, int64_t T::*, float T::*, Time T::*>;

template <class T>
struct Entity {
  TableDef table;
  std::vector<Member<T>> members;  // parallel to table.columns

  // The member as a SQL value; an absent optional time is NULL.
  database::Value get(const T& rec, size_t i) const {
    const bool optionalTime = table.columns[i].kind == Kind::OptionalTime;
    return std::visit(
        [&](auto m) -> database::Value {
          const auto& v = rec.*m;
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Time>) {
            if (optionalTime && v.isZero()) return {};
          }
          return database::Value(v);
        },
        members[i]);
  }

  void set(T& rec, size_t i, const database::Value& v) const {
    std::visit(
        [&](auto m) {
          auto& field = rec.*m;
          using F = std::decay_t<decltype(field)>;
          if constexpr (std::is_same_v<F, std::string>)
            field = v.asText();
          else if constexpr (std::is_same_v<F, bool>)
            field = v.asBool();
          else if constexpr (std::is_same_v<F, float>)
            field = float(v.asReal());
          else if constexpr (std::is_same_v<F, Time>)
            field = v.asTime();
          else
            field = F(v.asInt());
        },
        members[i]);
  }

  bool isZero(const T& rec, size_t i) const {
    return std::visit(
        [&](auto m) {
          const auto& field = rec.*m;
          using F = std::decay_t<decltype(field)>;
          if constexpr (std::is_same_v<F, std::string>)
            return field.empty();
          else if constexpr (std::is_same_v<F, Time>)
            return field.isZero();
          else
            return field == F{};
        },
        members[i]);
  }
};

// The description of record T; every record header declares its specialisation.
template <class T>
const Entity<T>& describe();

// Builds a description field by field; modifiers apply to the field added last.
template <class T>
class EntityBuilder {
 public:
  explicit EntityBuilder(std::string record);

  EntityBuilder& field(std::string name, std::string T::*m) { return add(std::move(name), m, Kind::Text, "text"); }
  EntityBuilder& field(std::string name, bool T::*m) { return add(std::move(name), m, Kind::Bool, "numeric"); }
  EntityBuilder& field(std::string name, int T::*m) { return add(std::move(name), m, Kind::Int, "integer"); }
  EntityBuilder& field(std::string name, int64_t T::*m) { return add(std::move(name), m, Kind::Int64, "integer"); }
  EntityBuilder& field(std::string name, float T::*m) { return add(std::move(name), m, Kind::Float, "real"); }
  EntityBuilder& field(std::string name, Time T::*m) { return add(std::move(name), m, Kind::Time, "datetime"); }

  // The four columns of Base, first in the table.
  EntityBuilder& base() requires std::derived_from<T, Base> {
    field("ID", &T::ID).type("varchar(36)").primaryKey();
    field("CreatedAt", &T::CreatedAt);
    field("UpdatedAt", &T::UpdatedAt);
    return field("DeletedAt", &T::DeletedAt).optional().index().never();
  }

  EntityBuilder& type(std::string sql) {
    return modify([&](ColumnDef& c) { c.sqlType = std::move(sql); });
  }
  EntityBuilder& primaryKey() {
    return modify([](ColumnDef& c) { c.primaryKey = true; });
  }
  EntityBuilder& notNull() {
    return modify([](ColumnDef& c) { c.notNull = true; });
  }
  EntityBuilder& defaults(database::Value v) {
    return modify([&](ColumnDef& c) { c.defaultValue = std::move(v); });
  }
  // An index of its own, or a part of the named one (fields naming one index share it).
  EntityBuilder& index(std::string name = {}) {
    return modify([&](ColumnDef& c) { c.indexes.push_back({std::move(name), false}); });
  }
  EntityBuilder& uniqueIndex(std::string name = {}) {
    return modify([&](ColumnDef& c) { c.indexes.push_back({std::move(name), true}); });
  }
  EntityBuilder& json(std::string key) {
    return modify([&](ColumnDef& c) { c.jsonKey = std::move(key); });
  }
  EntityBuilder& omitEmpty() {
    return modify([](ColumnDef& c) { c.json = JsonRule::OmitEmpty; });
  }
  EntityBuilder& never() {
    return modify([](ColumnDef& c) { c.json = JsonRule::Never; });
  }
  // An optional time: NULL in the store when absent, null in JSON unless omitted.
  EntityBuilder& optional() {
    return modify([](ColumnDef& c) {
      c.kind = Kind::OptionalTime;
      if (c.json == JsonRule::Always) c.json = JsonRule::NullWhenAbsent;
    });
  }

  // An index over columns in the given order (fields only give their declaration order),
  // for conditions and orders that lead with a later field.
  EntityBuilder& compositeIndex(std::string name, std::vector<std::string> columns) {
    composite_.push_back(IndexDef{std::move(name), false, std::move(columns)});
    return *this;
  }

  Entity<T> build();

 private:
  EntityBuilder& add(std::string name, Member<T> m, Kind kind, std::string sqlType);
  template <class F>
  EntityBuilder& modify(F&& f) {
    f(entity_.table.columns.back());
    return *this;
  }
  Entity<T> entity_;
  std::vector<IndexDef> composite_;
};

// Fills in the table-wide parts (index list, positions of the special columns).
void finishTable(TableDef& table);
ColumnDef makeColumn(std::string field, Kind kind, std::string sqlType);

template <class T>
EntityBuilder<T>::EntityBuilder(std::string record) {
  entity_.table.table = tableName(record);
  entity_.table.record = std::move(record);
}

template <class T>
EntityBuilder<T>& EntityBuilder<T>::add(std::string name, Member<T> m, Kind kind, std::string sqlType) {
  entity_.table.columns.push_back(makeColumn(std::move(name), kind, std::move(sqlType)));
  entity_.members.push_back(m);
  return *this;
}

template <class T>
Entity<T> EntityBuilder<T>::build() {
  finishTable(entity_.table);
  for (auto& idx : composite_) entity_.table.indexes.push_back(std::move(idx));
  return std::move(entity_);
}

}  // namespace corvanta::model
