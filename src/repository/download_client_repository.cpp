/*
 * Stores download clients through the shared record helpers, each method being one call with its
 * condition and order. Update writes a whole record, so callers should start from a freshly read
 * one, or older values replace newer ones.
 */
#include "repository/download_client_repository.h"

#include "repository/record_store.h"

namespace corvanta::repository {

using model::DownloadClient;

Status DownloadClientRepository::Create(const Context& ctx, DownloadClient& client) const {
  return insertRecord(db(), ctx, client);
}

Result<std::optional<DownloadClient>> DownloadClientRepository::FindByID(const Context& ctx,
                                                                         std::string_view id) const {
  return findFirst<DownloadClient>(db(), ctx, {"`id` = ?", {id}});
}

Result<std::vector<DownloadClient>> DownloadClientRepository::List(const Context& ctx) const {
  return listWhere<DownloadClient>(db(), ctx, {}, {.orderBy = "`created_at` ASC"});
}

Result<std::vector<DownloadClient>> DownloadClientRepository::ListEnabled(const Context& ctx) const {
  return listWhere<DownloadClient>(db(), ctx, {"`enabled` = ?", {true}}, {.orderBy = "`created_at` ASC"});
}

Status DownloadClientRepository::Update(const Context& ctx, DownloadClient& client) const {
  return saveRecord(db(), ctx, client);
}

Status DownloadClientRepository::Delete(const Context& ctx, std::string_view id) const {
  return asStatus(deleteWhere<DownloadClient>(db(), ctx, {"`id` = ?", {id}}));
}

// Only removes the flag and names no new default. When switching defaults, call it before marking
// the new client; called afterwards, it would clear that one too.
Status DownloadClientRepository::ClearDefault(const Context& ctx) const {
  return asStatus(updateColumns<DownloadClient>(db(), ctx, {"`is_default` = ?", {true}}, {{"is_default", false}}));
}

}  // namespace corvanta::repository
