/*
 * Serves two record types over one table, with the same provider condition shared by both
 * repositories. The record type given to each helper decides which rows count, so swapping
 * ApiConfig for APIConfig changes what a query sees. Most methods are a single helper call; Upsert
 * chains several inside a transaction.
 */
#include "repository/api_config_repository.h"

#include "repository/record_store.h"

namespace corvanta::repository {

using model::ApiConfig;

namespace {

Where byProvider(std::string_view provider) { return {"`provider` = ?", {provider}}; }

}  // namespace

Result<std::optional<ApiConfig>> ApiConfigRepository::FindByProvider(const Context& ctx,
                                                                     std::string_view provider) const {
  return findFirst<ApiConfig>(db(), ctx, byProvider(provider));
}

Result<std::vector<ApiConfig>> ApiConfigRepository::List(const Context& ctx) const {
  return listWhere<ApiConfig>(db(), ctx, {}, {.orderBy = "`provider` ASC"});
}

Status ApiConfigRepository::Upsert(const Context& ctx, ApiConfig& cfg) const {
  // Lookup, write and re-read all use tx, not db(), so they belong to one transaction and a
  // failure in one step is returned from it.
  return database::inTransaction(db(), ctx, [&](database::Executor& tx) -> Status {
    auto found = findFirst<ApiConfig>(tx, ctx, byProvider(cfg.Provider));
    if (!found) return fail(found.error());
    // The outer result tells whether the query worked, the inner optional whether a row exists;
    // only a true absence leads to an insert.
    if (!*found) return insertRecord(tx, ctx, cfg);
    Assignments sets;
    // An empty or false field means "not given", so this path cannot clear a stored key or switch
    // a provider off: a stored enabled = true survives cfg.Enabled = false.
    if (!cfg.APIKey.empty()) sets.emplace_back("api_key", cfg.APIKey);
    if (!cfg.BaseURL.empty()) sets.emplace_back("base_url", cfg.BaseURL);
    if (!cfg.Extra.empty()) sets.emplace_back("extra", cfg.Extra);
    if (cfg.Enabled) sets.emplace_back("enabled", true);
    if (auto r = updateColumns<ApiConfig>(tx, ctx, byProvider(cfg.Provider), std::move(sets)); !r)
      return fail(r.error());
    auto stored = findFirst<ApiConfig>(tx, ctx, byProvider(cfg.Provider));
    if (!stored) return fail(stored.error());
    // Replaces the caller's partial values with the full row, including the fields left out of the
    // update.
    if (*stored) cfg = std::move(**stored);
    return ok();
  });
}

Status ApiConfigRepository::Delete(const Context& ctx, std::string_view provider) const {
  return asStatus(deleteWhere<ApiConfig>(db(), ctx, byProvider(provider)));
}

Status ApiConfigRepository::UpdateTestResult(const Context& ctx, std::string_view provider,
                                             std::string_view result) const {
  return asStatus(updateColumns<ApiConfig>(db(), ctx, byProvider(provider),
                                           {{"test_result", result}, {"last_tested_at", Time::now()}}));
}

Result<std::optional<model::APIConfig>> APIConfigRepository::FindByProvider(const Context& ctx,
                                                                           std::string_view provider) const {
  return findFirst<model::APIConfig>(db(), ctx, byProvider(provider));
}

Result<std::vector<model::APIConfig>> APIConfigRepository::List(const Context& ctx) const {
  return listWhere<model::APIConfig>(db(), ctx, {}, {.orderBy = "`provider` ASC"});
}

Status APIConfigRepository::Create(const Context& ctx, model::APIConfig& cfg) const {
  return insertRecord(db(), ctx, cfg);
}

Status APIConfigRepository::Update(const Context& ctx, std::string_view id,
                                   std::vector<std::pair<std::string, database::Value>> columns) const {
  return asStatus(updateColumns<model::APIConfig>(db(), ctx, {"`id` = ?", {id}}, std::move(columns)));
}

}  // namespace corvanta::repository
