#pragma once
// FanartProvider: movie artwork from Fanart.tv v3 for a TMDb movie id; the scraper prefers its
// poster and backdrop over the ones the search found.
//
// Owned by the service container; holds no mutable state, so any thread may call it at once.
#include <cstdint>
#include <optional>

#include "platform/client/http_client.h"
#include "platform/context.h"
#include "platform/error.h"
#include "service/match.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}

namespace corvanta::service {

class FanartProvider {
 public:
  // Host: endpoints.fanart_api; 15-second client.
  FanartProvider(const config::Config& cfg, log::Logger& log);

  bool Enabled() const;
  // None without a key or for an id of 0 or less (no request). A 404 gives an empty Artwork;
  // another status of 400 or more "fanart <url without query>: <status>".
  Result<std::optional<Artwork>> MovieArtwork(const Context& ctx, int64_t tmdbID) const;

 private:
  const config::Config& cfg_;
  log::Logger& log_;
  client::HttpClient client_;
  const std::string base_;
};

}  // namespace corvanta::service
