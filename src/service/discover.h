#pragma once
// DiscoverService: today's trending movies and the popular movies from TMDb, for the web
// front end's discovery page. Uses the TMDb provider's key and base URLs and a client of its
// own.
//
// Owned by the service container; stateless apart from read-only fields, so any thread may
// call it at once. Each call makes at most one outbound request.
#include <optional>
#include <string>
#include <vector>

#include "platform/client/http_client.h"
#include "platform/context.h"
#include "platform/error.h"
#include "service/match.h"

namespace corvanta::log {
class Logger;
}

namespace corvanta::service {

class TMDbProvider;

class DiscoverService {
 public:
  // tmdb may be null: the lists are then always absent.
  DiscoverService(log::Logger& log, const TMDbProvider* tmdb);

  // None (no request) without a provider or key; otherwise the first page in TMDb's order.
  Result<std::optional<std::vector<Match>>> Trending(const Context& ctx) const;
  Result<std::optional<std::vector<Match>>> Popular(const Context& ctx) const;

 private:
  // Errors: the client's transport error; "tmdb <path>: <status>"; the decode error.
  Result<std::optional<std::vector<Match>>> fetch(const Context& ctx, const std::string& path) const;

  log::Logger& log_;
  const TMDbProvider* tmdb_;
  client::HttpClient client_;
};

}  // namespace corvanta::service
