/*
 * Turns a TMDb list path into matches. Both public calls differ only in the path they hand to
 * fetch, which builds the query, sends it and maps each entry of "results" to a Match. The outcome
 * has three levels: an error, an absent list when TMDb is not usable, or a list that may be empty.
 */
#include "service/discover.h"

#include <nlohmann/json.hpp>

#include "platform/client/url.h"
#include "service/provider_http.h"
#include "service/tmdb.h"

namespace corvanta::service {

DiscoverService::DiscoverService(log::Logger& log, const TMDbProvider* tmdb)
    : log_(log), tmdb_(tmdb), client_(provider::timeoutOnly(std::chrono::seconds(15))) {}

Result<std::optional<std::vector<Match>>> DiscoverService::Trending(const Context& ctx) const {
  return fetch(ctx, "/trending/movie/day");
}

Result<std::optional<std::vector<Match>>> DiscoverService::Popular(const Context& ctx) const {
  return fetch(ctx, "/movie/popular");
}

Result<std::optional<std::vector<Match>>> DiscoverService::fetch(const Context& ctx, const std::string& path) const {
  // The null test must come first, since Enabled() is called through the pointer.
  if (!tmdb_ || !tmdb_->Enabled()) return std::nullopt;
  const std::string url = tmdb_->base() + path + "?" +
                          client::encodeSorted({{"api_key", tmdb_->apiKey()}, {"language", "zh-CN"}, {"page", "1"}});
  auto answer = provider::fetchJSON(client_, ctx, provider::request("GET", url),
                                    [&](long status) { return Error(tmdbStatusError(path, status)); });
  if (!answer) return fail(answer.error());
  std::vector<Match> out;
  auto st = provider::decode("tmdb list", [&] {
    for (const auto& r : provider::list(*answer, "results")) {
      Match m;
      m.TMDbID = provider::integer(r, "id");
      m.Title = provider::str(r, "title");
      // An entry without a "title" takes its "name"; the year below falls back from "release_date"
      // to "first_air_date" in the same way.
      if (m.Title.empty()) m.Title = provider::str(r, "name");
      m.Overview = provider::str(r, "overview");
      m.Rating = provider::number(r, "vote_average");
      m.PosterURL = tmdb_->imageURL("/w500", provider::str(r, "poster_path"));
      m.BackdropURL = tmdb_->imageURL("/w1280", provider::str(r, "backdrop_path"));
      std::string date = provider::str(r, "release_date");
      m.Year = yearOf(date.empty() ? provider::str(r, "first_air_date") : date);
      out.push_back(std::move(m));
    }
  });
  // A decode error drops the entries already gathered in out, so callers get no partial list.
  if (!st) return fail(st.error());
  return std::optional(std::move(out));
}

}  // namespace corvanta::service
