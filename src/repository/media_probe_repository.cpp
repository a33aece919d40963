/*
 * Keeps probe results under their file path: lookup and deletion match the `path` column, while a
 * save passes the whole record to saveRecord.
 */
#include "repository/media_probe_repository.h"

#include "repository/record_store.h"

namespace corvanta::repository {

using model::MediaProbe;

Result<std::optional<MediaProbe>> MediaProbeRepository::Find(const Context& ctx, std::string_view path) const {
  return findFirst<MediaProbe>(db(), ctx, {"`path` = ?", {path}});
}

Status MediaProbeRepository::Save(const Context& ctx, MediaProbe& probe) const { return saveRecord(db(), ctx, probe); }

// asStatus reduces the deletion's result to success or its error.
Status MediaProbeRepository::Delete(const Context& ctx, std::string_view path) const {
  return asStatus(deleteWhere<MediaProbe>(db(), ctx, {"`path` = ?", {path}}));
}

}  // namespace corvanta::repository
