/*
 * Keeps the library records: each method makes one record-store call through the shared database
 * handle, matching on `id` or on no condition at all.
 */
#include "repository/library_repository.h"

#include "repository/record_store.h"

namespace corvanta::repository {

using model::Library;

Status LibraryRepository::Create(const Context& ctx, Library& library) const {
  return insertRecord(db(), ctx, library);
}

Result<std::vector<Library>> LibraryRepository::List(const Context& ctx) const {
  return listWhere<Library>(db(), ctx, {}, {.orderBy = "`created_at` ASC"});
}

// An unknown id is a successful result holding an empty optional, so callers test the result first
// and the optional second.
Result<std::optional<Library>> LibraryRepository::FindByID(const Context& ctx, std::string_view id) const {
  return findFirst<Library>(db(), ctx, {"`id` = ?", {id}});
}

Result<int64_t> LibraryRepository::Count(const Context& ctx) const { return countWhere<Library>(db(), ctx, {}); }

Status LibraryRepository::Delete(const Context& ctx, std::string_view id) const {
  return asStatus(deleteWhere<Library>(db(), ctx, {"`id` = ?", {id}}));
}

}  // namespace corvanta::repository
