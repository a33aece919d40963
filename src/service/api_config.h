#pragma once
// APIConfigService: the admin API-key store over api_configs (record APIConfig). Seeds one row
// per known provider at every start (existing rows are never changed), shows rows with the key
// masked, applies partial updates (an explicit "<clear>" or blank key empties it) and clears
// keys without removing rows. Keys are stored in the encrypted form of CryptoService. Nothing
// else in the system reads keys from this store.
//
// Owned by the service container. Holds no mutable state; concurrent updates are settled by
// the database (the last write wins; a second insert of one new provider fails on the unique
// provider column).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "platform/time.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}
namespace corvanta::model {
struct APIConfig;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

class CryptoService;

inline const Error ErrProviderRequired = Error::named("provider required");

// A row as answers show it: the key only as "has_key" and its masked form.
struct PublicView {
  std::string ID;
  std::string Provider;
  std::string BaseURL;
  std::string Extra;
  bool Enabled = false;
  std::string Description;
  bool HasKey = false;
  std::string MaskedKey;
  Time CreatedAt;
  Time UpdatedAt;
};
json::Json toJSON(const PublicView& v);

// An update: every absent member leaves its column unchanged.
struct APIConfigPatch {
  std::optional<std::string> APIKey;
  std::optional<std::string> BaseURL;
  std::optional<std::string> Extra;
  std::optional<std::string> Description;
  std::optional<bool> Enabled;
};

class APIConfigService {
 public:
  // The default rows' base URLs come from cfg.Endpoints.
  APIConfigService(const config::Config& cfg, log::Logger& log, repository::Container& repo,
                   const CryptoService& crypto);

  Status SeedDefaults(const Context& ctx) const;
  Result<std::vector<PublicView>> List(const Context& ctx) const;
  // The provider exactly as given; none when there is no such live row.
  Result<std::optional<PublicView>> Get(const Context& ctx, std::string_view provider) const;
  // The provider lower-cased and trimmed; a missing row is created, enabled.
  Result<PublicView> Update(const Context& ctx, std::string_view provider, const APIConfigPatch& patch) const;
  // Empties the key of the row (kept); no row is success.
  Status Delete(const Context& ctx, std::string_view provider) const;

 private:
  PublicView toPublic(const model::APIConfig& row) const;

  const config::Config& cfg_;
  log::Logger& log_;
  repository::Container& repo_;
  const CryptoService& crypto_;
};

}  // namespace corvanta::service
