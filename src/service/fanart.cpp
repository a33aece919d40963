/*
 * Looks up a movie's poster, backdrop, logo and thumb at Fanart.tv with one keyed GET request by
 * TMDb id. Inside the fetch a 404 becomes a named error, which is then turned into an empty
 * Artwork, while other failures go to the caller. A good answer is reduced to one address per kind
 * of image.
 */
#include "service/fanart.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "platform/client/url.h"
#include "service/provider_http.h"

namespace corvanta::service {

namespace {

// Not a failure: the movie has no artwork there.
const Error kNoArtwork = Error::named("fanart: no artwork");

// When provider::first yields null the result is an empty string, so that image field simply stays
// empty.
std::string firstURL(const json::Json& answer, const char* list) {
  const json::Json* e = provider::first(answer, list);
  return e ? provider::str(*e, "url") : std::string();
}

}  // namespace

FanartProvider::FanartProvider(const config::Config& cfg, log::Logger& log)
    : cfg_(cfg),
      log_(log),
      client_(provider::timeoutOnly(std::chrono::seconds(15))),
      base_(cfg.Endpoints.FanartAPI) {}

bool FanartProvider::Enabled() const { return !cfg_.Secrets.FanartAPIKey.empty(); }

Result<std::optional<Artwork>> FanartProvider::MovieArtwork(const Context& ctx, int64_t tmdbID) const {
  if (!Enabled() || tmdbID <= 0) return std::nullopt;
  const std::string url = fmt::format("{}/v3/movies/{}?api_key={}", base_, tmdbID, cfg_.Secrets.FanartAPIKey);
  client::Request req = provider::request("GET", url);
  req.headers.push_back({"User-Agent", provider::kUserAgent});
  auto answer = provider::fetchJSON(client_, ctx, req, [&](long status) {
    // The URL carries the key: the status error names it without its query.
    return status == 404 ? kNoArtwork : Error(fmt::format("fanart {}: {}", client::withoutQuery(url), status));
  });
  if (!answer) {
    // An empty Artwork says the service was asked and has nothing; nullopt above says no request
    // was made.
    if (is(answer.error(), kNoArtwork)) return std::optional(Artwork{});
    return fail(answer.error());
  }
  Artwork art;
  auto st = provider::decode("fanart movie", [&] {
    art.Poster = firstURL(*answer, "movieposter");
    art.Backdrop = firstURL(*answer, "moviebackground");
    art.Logo = firstURL(*answer, "hdmovielogo");
    art.Thumb = firstURL(*answer, "moviethumb");
  });
  if (!st) return fail(st.error());
  return std::optional(std::move(art));
}

}  // namespace corvanta::service
