/*
 * Keeps API keys in database rows, one per provider, and shows them as masked views. Update
 * encrypts a key before writing it; toPublic decrypts it again to see whether there is one and to
 * mask it. List, Get and Update all build their answers with toPublic, so what a view reveals is
 * decided there. Update normalizes the provider name, while Get and Delete look it up as given.
 */
#include "service/api_config.h"

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "model/api_config.h"
#include "repository/container.h"
#include "service/crypto.h"
#include "service/text.h"

namespace corvanta::service {

namespace {

// The text that clears a key explicitly (a blank key does the same).
constexpr std::string_view kClearKey = "<clear>";

// Trailing slashes of the base go first, so host and host/ both give host/v4 when joined with /v4.
std::string joinPath(std::string base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(path);
}

std::vector<model::APIConfig> defaultRows(const config::EndpointsConfig& e) {
  auto row = [](std::string provider, std::string baseURL, std::string description) {
    model::APIConfig r;
    r.Provider = std::move(provider);
    r.BaseURL = std::move(baseURL);
    r.Description = std::move(description);
    r.Enabled = true;
    return r;
  };
  return {
      row("tmdb", e.TMDbAPI, "TMDb (movies + tv)"),
      row("bangumi", e.BangumiAPI, "Bangumi (anime)"),
      row("thetvdb", joinPath(e.TheTVDBAPI, "/v4"), "TheTVDB (tv)"),
      row("fanart", joinPath(e.FanartAPI, "/v3"), "Fanart.tv (artwork)"),
      row("douban", "", "Douban cookie (zh metadata)"),
      row("openai", e.OpenAIAPI, "OpenAI-compatible (smart search)"),
  };
}

}  // namespace

// Empty texts are left out, so masked_key appears only together with a true has_key; has_key
// itself is always written.
json::Json toJSON(const PublicView& v) {
  json::Json out = json::Json::object();
  out["id"] = v.ID;
  out["provider"] = v.Provider;
  if (!v.BaseURL.empty()) out["base_url"] = v.BaseURL;
  if (!v.Extra.empty()) out["extra"] = v.Extra;
  out["enabled"] = v.Enabled;
  if (!v.Description.empty()) out["description"] = v.Description;
  out["has_key"] = v.HasKey;
  if (!v.MaskedKey.empty()) out["masked_key"] = v.MaskedKey;
  out["created_at"] = json::time(v.CreatedAt);
  out["updated_at"] = json::time(v.UpdatedAt);
  return out;
}

APIConfigService::APIConfigService(const config::Config& cfg, log::Logger& log, repository::Container& repo,
                                   const CryptoService& crypto)
    : cfg_(cfg), log_(log), repo_(repo), crypto_(crypto) {}

// Stops at the first failure. Rows created so far stay, and the next run skips them and goes on
// with the rest.
Status APIConfigService::SeedDefaults(const Context& ctx) const {
  for (auto& row : defaultRows(cfg_.Endpoints)) {
    auto found = repo_.APIConfig.FindByProvider(ctx, row.Provider);
    if (!found) return fail(found.error());
    if (*found) continue;
    if (auto st = repo_.APIConfig.Create(ctx, row); !st) return st;
  }
  return ok();
}

Result<std::vector<PublicView>> APIConfigService::List(const Context& ctx) const {
  auto rows = repo_.APIConfig.List(ctx);
  if (!rows) return fail(rows.error());
  std::vector<PublicView> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(toPublic(r));
  return out;
}

Result<std::optional<PublicView>> APIConfigService::Get(const Context& ctx, std::string_view provider) const {
  auto row = repo_.APIConfig.FindByProvider(ctx, provider);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<PublicView>();
  return std::optional<PublicView>(toPublic(**row));
}

Result<PublicView> APIConfigService::Update(const Context& ctx, std::string_view rawProvider,
                                            const APIConfigPatch& patch) const {
  // " TMDb " becomes "tmdb". The copy into a std::string has to happen in this statement, because
  // trimSpace gives a view and the lower-cased text is a temporary.
  const std::string provider(trimSpace(toLowerASCII(rawProvider)));
  if (provider.empty()) return fail(ErrProviderRequired);
  auto found = repo_.APIConfig.FindByProvider(ctx, provider);
  if (!found) return fail(found.error());
  model::APIConfig row;
  if (*found) {
    row = std::move(**found);
  } else {
    row.Provider = provider;
    row.Enabled = true;
    // Create must leave the new ID in row, since the column update below addresses the row by it.
    // An empty patch still creates the row.
    if (auto st = repo_.APIConfig.Create(ctx, row); !st) return fail(st.error());
  }

  // Only members present in the patch become columns. A present but empty text is written as
  // empty, which is how a base URL or description is cleared.
  std::vector<std::pair<std::string, database::Value>> columns;
  if (patch.APIKey) {
    const std::string key(trimSpace(*patch.APIKey));
    // Trimming came first, so a key of blanks clears as well. A cleared key is stored as plain
    // empty text and does not go through Encrypt.
    columns.emplace_back("api_key", key.empty() || key == kClearKey ? std::string() : crypto_.Encrypt(key));
  }
  if (patch.BaseURL) columns.emplace_back("base_url", *patch.BaseURL);
  if (patch.Extra) columns.emplace_back("extra", *patch.Extra);
  if (patch.Description) columns.emplace_back("description", *patch.Description);
  if (patch.Enabled) columns.emplace_back("enabled", *patch.Enabled);
  if (!columns.empty())
    if (auto st = repo_.APIConfig.Update(ctx, row.ID, std::move(columns)); !st) return fail(st.error());

  // The patch was not merged into row, so the view needs a fresh read; a row that vanished in
  // between is an error.
  auto stored = repo_.APIConfig.FindByProvider(ctx, provider);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail("record not found");
  return toPublic(**stored);
}

Status APIConfigService::Delete(const Context& ctx, std::string_view provider) const {
  auto found = repo_.APIConfig.FindByProvider(ctx, provider);
  if (!found) return fail(found.error());
  if (!*found) return ok();
  return repo_.APIConfig.Update(ctx, (*found)->ID, {{"api_key", std::string()}});
}

PublicView APIConfigService::toPublic(const model::APIConfig& row) const {
  // The values follow the member order of PublicView, so a member inserted there must be inserted
  // here too.
  PublicView v{row.ID,          row.Provider, row.BaseURL, row.Extra, row.Enabled, row.Description,
               false,           "",           row.CreatedAt, row.UpdatedAt};
  // A key that no longer decrypts comes back as its stored text and still counts as present.
  const std::string key = crypto_.Decrypt(row.APIKey);
  v.HasKey = !key.empty();
  if (v.HasKey) v.MaskedKey = MaskAPIKey(key);
  return v;
}

}  // namespace corvanta::service
