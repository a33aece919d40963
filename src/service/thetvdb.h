#pragma once
// TheTVDBProvider: searches TheTVDB API v4 for series; the scraper's first choice for
// libraries of type "tv". A search needs a bearer token from a login with the API key of the
// configuration file; the token is kept for 24 hours.
//
// Owned by the service container; thread-safe. mu_ guards token_ and tokenExp_ and is held for
// the whole login exchange, so concurrent searches wait for one login instead of each logging
// in (a slow login delays them all, up to the client's 15 seconds).
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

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

class TheTVDBProvider {
 public:
  using Clock = std::chrono::system_clock;

  // Host: endpoints.thetvdb_api; 15-second client.
  TheTVDBProvider(const config::Config& cfg, log::Logger& log);

  // The cached token while it is fresh and non-empty, else a new one ("thetvdb login:
  // <status>" for a status of 400 or more, which leaves the cache as it was).
  Result<std::string> Login(const Context& ctx);
  // None without a key or query (no request) or without results; "thetvdb search: <status>".
  Result<std::optional<Match>> SearchSeries(const Context& ctx, const std::string& query);

 private:
  const config::Config& cfg_;
  log::Logger& log_;
  client::HttpClient client_;
  const std::string base_;

  std::mutex mu_;
  std::string token_;           // guarded by mu_
  Clock::time_point tokenExp_;  // guarded by mu_
};

}  // namespace corvanta::service
