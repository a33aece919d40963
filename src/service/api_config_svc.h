#pragma once
// ApiConfigService: the provider configuration page's records over api_configs (record
// ApiConfig): the nine known providers, an encrypted key, base URL and extra value per
// provider, and a connection test of the stored key for TMDb and the OpenAI-style services.
// The records are only shown and tested; the scraper, discovery and the assistant take their
// keys from the configuration file.
//
// Owned by the service container. Stateless apart from its HTTP client (thread-safe);
// concurrent inserts of one provider fail on the unique provider column.
#include <string>
#include <string_view>
#include <vector>

#include "model/api_config.h"
#include "platform/client/http_client.h"
#include "platform/context.h"
#include "platform/error.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

class CryptoService;

inline const Error ErrApiConfigNotFound = Error::named("API configuration not found", ErrorKind::NotFound);
inline const Error ErrInvalidProvider = Error::named("invalid provider", ErrorKind::Invalid);

// Results of a connection test, as stored in test_result.
inline constexpr const char* kTestSuccess = "success";
inline constexpr const char* kTestInvalid = "invalid";
inline constexpr const char* kTestError = "error";
inline constexpr const char* kTestUnknown = "unknown";

// A test's result text and, unless it succeeded, why.
struct ConnectionTest {
  std::string Result;
  Error Err;  // empty on success
};

class ApiConfigService {
 public:
  ApiConfigService(const config::Config& cfg, log::Logger& log, repository::Container& repo,
                   const CryptoService& crypto);

  // By provider, keys decrypted.
  Result<std::vector<model::ApiConfig>> List(const Context& ctx) const;
  // ErrApiConfigNotFound when there is no row with exactly that provider.
  Result<model::ApiConfig> GetByProvider(const Context& ctx, std::string_view provider) const;
  // ErrInvalidProvider unless a predefined id. On an existing row only non-empty texts and a
  // true flag are written; the answer carries the key as received.
  Result<model::ApiConfig> Upsert(const Context& ctx, std::string_view provider, const std::string& apiKey,
                                  const std::string& baseURL, const std::string& extra, bool enabled) const;
  Status Delete(const Context& ctx, std::string_view provider) const;
  ConnectionTest TestConnection(const Context& ctx, std::string_view provider) const;
  // The stored row, else a record made from the configuration file's key for tmdb, bangumi,
  // thetvdb and fanart, else ErrApiConfigNotFound.
  Result<model::ApiConfig> GetEffectiveConfig(const Context& ctx, std::string_view provider) const;
  Status UpdateTestResult(const Context& ctx, std::string_view provider, std::string_view result) const;

  static bool isValidProvider(std::string_view provider);
  static std::string getProviderDescription(std::string_view provider);

 private:
  ConnectionTest testTMDb(const std::string& key) const;
  // The OpenAI-style model list: GET base + "/models" with a bearer key.
  ConnectionTest testModels(const std::string& name, const std::string& base, const std::string& key) const;

  const config::Config& cfg_;
  log::Logger& log_;
  repository::Container& repo_;
  const CryptoService& crypto_;
  client::HttpClient http_;  // 10-second time-out for every key test
};

}  // namespace corvanta::service
