#pragma once
// TMDbProvider: the client of The Movie Database API v3. The scraper uses its movie search for
// every library type (last in line); the discovery lists share its key and base URLs. Every
// request carries the API key of the configuration file as a query parameter and asks for
// Simplified Chinese texts.
//
// Owned by the service container. The key is read from the configuration on every call; the
// base URLs are fixed at construction, so any thread may call any method at once.
#include <optional>
#include <string>

#include "platform/client/http_client.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "service/match.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}

namespace corvanta::service {

class TMDbProvider {
 public:
  // API base: secrets.tmdb_api_proxy, else endpoints.tmdb_api; image base:
  // secrets.tmdb_image_proxy, else endpoints.tmdb_image. 15-second client.
  TMDbProvider(const config::Config& cfg, log::Logger& log);

  // The key is set (not trimmed).
  bool Enabled() const;
  // None without a key (no request) or without results; "empty query" for an empty query;
  // "tmdb <url without query>: <status>" for a status of 400 or more.
  Result<std::optional<Match>> SearchMovie(const Context& ctx, const std::string& query, int year) const;

  const std::string& apiKey() const;
  const std::string& base() const { return base_; }
  const std::string& imgCDN() const { return imgCDN_; }
  // imgCDN + size + path; empty for an empty path.
  std::string imageURL(const char* size, const std::string& path) const;

 private:
  Status getJSON(const Context& ctx, const std::string& url, json::Json& dest) const;

  const config::Config& cfg_;
  log::Logger& log_;
  client::HttpClient client_;
  const std::string base_;
  const std::string imgCDN_;
};

// The TMDb status error: "tmdb <what>: <status>".
std::string tmdbStatusError(const std::string& what, long status);

}  // namespace corvanta::service
