/*
 * Manages provider records whose keys are encrypted on writing and handed out decrypted, and tries
 * a stored key against its service. Reads fetch from the repository and then decrypt in memory.
 * TestConnection starts from GetByProvider and passes the clear key to testTMDb or testModels,
 * which turn the HTTP status into a result text. It only returns that outcome; storing it takes a
 * separate call of UpdateTestResult.
 */
#include "service/api_config_svc.h"

#include <chrono>

#include "config/config.h"
#include "platform/client/url.h"
#include "repository/container.h"
#include "service/crypto.h"

namespace corvanta::service {

namespace {

constexpr std::chrono::seconds kTestTimeout{10};

ConnectionTest success() { return {kTestSuccess, {}}; }
ConnectionTest failed(const char* result, std::string why) { return {result, Error(std::move(why))}; }

client::ClientOptions testClientOptions() {
  client::ClientOptions o;
  o.timeout = kTestTimeout;
  return o;
}

// Changes the record in place. A key that is not in encrypted form is left alone, so a row holding
// clear text still reads correctly.
void decrypt(const CryptoService& crypto, model::ApiConfig& rec) {
  if (CryptoService::IsEncrypted(rec.APIKey)) rec.APIKey = crypto.Decrypt(rec.APIKey);
}

}  // namespace

ApiConfigService::ApiConfigService(const config::Config& cfg, log::Logger& log, repository::Container& repo,
                                   const CryptoService& crypto)
    : cfg_(cfg), log_(log), repo_(repo), crypto_(crypto), http_(testClientOptions()) {}

bool ApiConfigService::isValidProvider(std::string_view provider) {
  for (const auto& p : model::PredefinedProviders())
    if (p.ID == provider) return true;
  return false;
}

std::string ApiConfigService::getProviderDescription(std::string_view provider) {
  for (const auto& p : model::PredefinedProviders())
    if (p.ID == provider) return p.Description;
  return "";
}

Result<std::vector<model::ApiConfig>> ApiConfigService::List(const Context& ctx) const {
  auto rows = repo_.ApiConfig.List(ctx);
  if (!rows) return fail(rows.error());
  // Only the returned copies are decrypted; nothing is written back.
  for (auto& r : *rows) decrypt(crypto_, r);
  return rows;
}

Result<model::ApiConfig> ApiConfigService::GetByProvider(const Context& ctx, std::string_view provider) const {
  auto row = repo_.ApiConfig.FindByProvider(ctx, provider);
  if (!row) return fail(row.error());
  if (!*row) return fail(ErrApiConfigNotFound);
  decrypt(crypto_, **row);
  return std::move(**row);
}

Result<model::ApiConfig> ApiConfigService::Upsert(const Context& ctx, std::string_view provider,
                                                  const std::string& apiKey, const std::string& baseURL,
                                                  const std::string& extra, bool enabled) const {
  // Refuses unknown ids before anything is stored, and so also ensures that getProviderDescription
  // finds its entry below.
  if (!isValidProvider(provider)) return fail(ErrInvalidProvider);
  model::ApiConfig rec;
  rec.Provider = std::string(provider);
  // An empty key stays empty, and one already in encrypted form is kept unchanged: encrypting it
  // twice would make a single Decrypt return ciphertext instead of the key.
  rec.APIKey = apiKey.empty() || CryptoService::IsEncrypted(apiKey) ? apiKey : crypto_.Encrypt(apiKey);
  rec.BaseURL = baseURL;
  rec.Extra = extra;
  rec.Enabled = enabled;
  rec.Description = getProviderDescription(provider);
  if (auto st = repo_.ApiConfig.Upsert(ctx, rec); !st) return fail(st.error());
  // The record held the stored form for the write; the caller gets back what it passed in.
  rec.APIKey = apiKey;
  return rec;
}

Status ApiConfigService::Delete(const Context& ctx, std::string_view provider) const {
  return repo_.ApiConfig.Delete(ctx, provider);
}

Status ApiConfigService::UpdateTestResult(const Context& ctx, std::string_view provider,
                                          std::string_view result) const {
  return repo_.ApiConfig.UpdateTestResult(ctx, provider, result);
}

ConnectionTest ApiConfigService::TestConnection(const Context& ctx, std::string_view provider) const {
  auto rec = GetByProvider(ctx, provider);
  if (!rec) return {kTestError, rec.error()};
  const auto& e = cfg_.Endpoints;
  // For the three model-list services an empty base URL in the record means the configured
  // endpoint. TMDb takes its base from the configuration alone.
  const std::string& base = rec->BaseURL;
  if (provider == "tmdb") return testTMDb(rec->APIKey);
  if (provider == "openai") return testModels("OpenAI", base.empty() ? e.OpenAIAPI : base, rec->APIKey);
  if (provider == "deepseek") return testModels("DeepSeek", base.empty() ? e.DeepSeekAPI : base, rec->APIKey);
  if (provider == "siliconflow")
    return testModels("SiliconFlow", base.empty() ? e.SiliconFlowAPI : base, rec->APIKey);
  return failed(kTestUnknown, "no test implemented for provider: " + std::string(provider));
}

// The public base first; the configured proxy only when that request fails in transport.
// Error texts name the URL without its query, so the key never reaches them.
ConnectionTest ApiConfigService::testTMDb(const std::string& key) const {
  if (key.empty()) return failed(kTestError, "API key is required");
  // Escaping keeps the key in one parameter; a raw & in it would start another.
  const std::string path = "/configuration?api_key=" + client::queryEscape(key);
  client::Request req;
  req.url = cfg_.Endpoints.TMDbAPI + path;
  // With the background context, cancelling the caller's request does not stop the test; the
  // client's time-out does. The proxy attempt has a time-out of its own, so a TMDb test can last
  // about 20 seconds.
  auto resp = http_.Do(Context::background(), req);
  // An HTTP answer settles the test, even a 500; only a request that got no answer goes on to the
  // proxy.
  if (resp) {
    if (resp->status == 200) return success();
    if (resp->status == 401) return failed(kTestInvalid, "invalid API key");
    return failed(kTestError, "TMDb API returned status " + std::to_string(resp->status));
  }
  if (cfg_.Secrets.TMDbAPIProxy.empty()) return {kTestError, wrap("TMDb connection failed", resp.error())};
  req.url = cfg_.Secrets.TMDbAPIProxy + path;
  auto viaProxy = http_.Do(Context::background(), req);
  if (!viaProxy) return {kTestError, wrap("TMDb connection failed", viaProxy.error())};
  if (viaProxy->status == 200) return success();
  return failed(kTestError, "TMDb API returned status " + std::to_string(viaProxy->status));
}

ConnectionTest ApiConfigService::testModels(const std::string& name, const std::string& base,
                                            const std::string& key) const {
  if (key.empty()) return failed(kTestError, "API key is required");
  client::Request req;
  // The base is joined as it is, so it is expected without a trailing slash: a base ending in /v1
  // gives /v1/models.
  req.url = base + "/models";
  req.headers = {{"Authorization", "Bearer " + key}};
  auto resp = http_.Do(Context::background(), req);
  if (!resp) return {kTestError, wrap(name + " connection failed", resp.error())};
  if (resp->status == 200) return success();
  if (resp->status == 401) return failed(kTestInvalid, "invalid API key");
  return failed(kTestError, name + " API returned status " + std::to_string(resp->status));
}

Result<model::ApiConfig> ApiConfigService::GetEffectiveConfig(const Context& ctx, std::string_view provider) const {
  // A stored row wins as it stands, even when it is disabled or has no key.
  if (auto rec = GetByProvider(ctx, provider)) return rec;
  const auto& s = cfg_.Secrets;
  std::string key;
  if (provider == "tmdb") key = s.TMDbAPIKey;
  else if (provider == "bangumi") key = s.BangumiToken;
  else if (provider == "thetvdb") key = s.TheTVDBAPIKey;
  else if (provider == "fanart") key = s.FanartAPIKey;
  // Providers without a branch above, such as openai, also arrive here with an empty key.
  if (key.empty()) return fail(ErrApiConfigNotFound);
  // This record exists only in memory; its base URL, extra value and description keep their
  // defaults.
  model::ApiConfig rec;
  rec.Provider = std::string(provider);
  rec.APIKey = std::move(key);
  rec.Enabled = true;
  return rec;
}

}  // namespace corvanta::service
