#pragma once
// BangumiProvider: searches the Bangumi anime database; the scraper's first choice for
// libraries of type "anime". Needs no key; an access token of the configuration file is sent
// when set.
//
// Owned by the service container; holds no mutable state, so any thread may search at once.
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

class BangumiProvider {
 public:
  // Base: endpoints.bangumi_api; 15-second client.
  BangumiProvider(const config::Config& cfg, log::Logger& log);

  // None for an empty query or no hit; "bangumi <url>: <status>" for a status of 400 or more.
  Result<std::optional<Match>> Search(const Context& ctx, const std::string& query) const;

 private:
  const config::Config& cfg_;
  log::Logger& log_;
  client::HttpClient client_;
  const std::string base_;
};

}  // namespace corvanta::service
