/*
 * Searches TMDb for a movie and turns the first result into a Match with complete image URLs.
 * SearchMovie builds the query, getJSON fetches and parses the answer, and imageURL joins the
 * image base, a size and the path from the answer. The two base URLs are chosen once in the
 * constructor, a configured proxy taking precedence over the endpoint, while the key is looked up
 * in the configuration at each use.
 */
#include "service/tmdb.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "platform/client/url.h"
#include "service/provider_http.h"

namespace corvanta::service {

namespace {

// Returns a reference to one of its arguments, so neither may be a temporary that ends before the
// result is copied. The constructor passes configuration strings and copies the result into its
// members.
const std::string& orDefault(const std::string& proxy, const std::string& fallback) {
  return proxy.empty() ? fallback : proxy;
}

}  // namespace

std::string tmdbStatusError(const std::string& what, long status) { return fmt::format("tmdb {}: {}", what, status); }

TMDbProvider::TMDbProvider(const config::Config& cfg, log::Logger& log)
    : cfg_(cfg),
      log_(log),
      client_(provider::timeoutOnly(std::chrono::seconds(15))),
      base_(orDefault(cfg.Secrets.TMDbAPIProxy, cfg.Endpoints.TMDbAPI)),
      imgCDN_(orDefault(cfg.Secrets.TMDbImageProxy, cfg.Endpoints.TMDbImage)) {}

bool TMDbProvider::Enabled() const { return !apiKey().empty(); }

const std::string& TMDbProvider::apiKey() const { return cfg_.Secrets.TMDbAPIKey; }

std::string TMDbProvider::imageURL(const char* size, const std::string& path) const {
  // The size brings its own leading slash: "/w500" with the path "/a.jpg" gives the image base
  // followed by "/w500/a.jpg". An empty path must stay empty, or a missing poster would look like
  // a valid URL.
  return path.empty() ? std::string() : imgCDN_ + size + path;
}

Status TMDbProvider::getJSON(const Context& ctx, const std::string& url, json::Json& dest) const {
  // The URL carries the key: the status error names it without its query.
  auto body = provider::fetchJSON(client_, ctx, provider::request("GET", url),
                                  [&](long status) { return Error(tmdbStatusError(client::withoutQuery(url), status)); });
  if (!body) return fail(body.error());
  dest = std::move(*body);
  return ok();
}

Result<std::optional<Match>> TMDbProvider::SearchMovie(const Context& ctx, const std::string& query, int year) const {
  // The key is tested first, so without one even an empty query gives no match instead of an
  // error.
  if (!Enabled()) return std::nullopt;
  if (query.empty()) return fail("empty query");
  client::Params params{{"api_key", apiKey()}, {"include_adult", "false"}, {"language", "zh-CN"}, {"query", query}};
  // A year of zero or below means unknown and leaves the search unrestricted.
  if (year > 0) params.emplace_back("year", std::to_string(year));
  json::Json answer;
  if (auto st = getJSON(ctx, base_ + "/search/movie?" + client::encodeSorted(std::move(params)), answer); !st)
    return fail(st.error());
  std::optional<Match> out;
  auto st = provider::decode("tmdb search", [&] {
    const json::Json* r = provider::first(answer, "results");
    if (!r) return;
    Match m;
    m.TMDbID = provider::integer(*r, "id");
    m.Title = provider::str(*r, "title");
    m.Overview = provider::str(*r, "overview");
    m.Rating = provider::number(*r, "vote_average");
    m.PosterURL = imageURL("/w500", provider::str(*r, "poster_path"));
    m.BackdropURL = imageURL("/w1280", provider::str(*r, "backdrop_path"));
    m.Year = yearOf(provider::str(*r, "release_date"));
    out = std::move(m);
  });
  if (!st) return fail(st.error());
  return out;
}

}  // namespace corvanta::service
