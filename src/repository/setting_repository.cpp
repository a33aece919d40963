/*
 * Reads and writes settings as whole key/value rows, on top of the generic record functions.
 */
#include "repository/setting_repository.h"

#include "repository/record_store.h"

namespace corvanta::repository {

using model::Setting;

Result<std::string> SettingRepository::Get(const Context& ctx, std::string_view key) const {
  auto found = findFirst<Setting>(db(), ctx, {"`key` = ?", {key}});
  if (!found) return fail(found.error());
  // A missing row and a stored empty value both give "".
  return *found ? (*found)->Value : std::string();
}

Status SettingRepository::Set(const Context& ctx, std::string_view key, std::string_view value) const {
  Setting s{std::string(key), std::string(value), Time::now()};
  // Tries an UPDATE by primary key first and inserts only when that changed no row, all in one
  // transaction.
  return saveRecord(db(), ctx, s);
}

Result<std::vector<Setting>> SettingRepository::All(const Context& ctx) const {
  return listWhere<Setting>(db(), ctx, {});
}

}  // namespace corvanta::repository
