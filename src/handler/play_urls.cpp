/*
 * Turns one media record into links a player can open without headers. The record is looked up
 * first, then its subtitle tracks, and the playback token is issued only when both have succeeded,
 * so a refused request creates none. All links then share that one token and its expiry.
 */
#include "handler/play_urls.h"

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "handler/response.h"
#include "handler/url_query.h"
#include "middleware/auth.h"
#include "service/media.h"
#include "service/subtitle.h"
#include "service/text.h"
#include "service/token_svc.h"

namespace corvanta::handler {

namespace {

// app.server_url without its trailing slashes; empty leaves the URLs relative.
std::string urlBase(const config::Config& cfg) {
  // Trailing slashes go one at a time, so "host//" becomes "host" and the "/api" added later
  // brings exactly one slash.
  std::string base(service::trimSpace(cfg.App.ServerURL));
  while (base.ends_with('/')) base.pop_back();
  return base;
}

}  // namespace

void playURLsHandler(const config::Config& cfg, const service::MediaService& media,
                     const service::SubtitleService& subtitle, const service::TokenService& token, http::Ctx& c) {
  const std::string id = c.param("id");
  auto found = media.GetMedia(c.context(), id);
  if (!found) return PlainError(c, 500, found.error().message());
  // The lookup can succeed and still hold no record: that is 404, a failed lookup 500.
  if (!*found) return PlainError(c, 404, "not found");
  auto tracks = subtitle.Discover(c.context(), id);
  if (!tracks) return PlainError(c, 500, tracks.error().message());
  auto issued =
      token.IssuePlaybackToken(middleware::GetUserID(c), middleware::GetUserRole(c), middleware::GetUserTier(c), id);
  if (!issued) return PlainError(c, 500, issued.error().message());

  const std::string playQuery = tokenQuery(issued->Token);
  const std::string api = urlBase(cfg) + "/api";
  const std::string mediaID = queryEscape(id);
  json::Json subtitles = json::Json::array();
  for (const auto& t : *tracks) {
    // The track's path already opens the query here, so the token joins with "&" instead of "?".
    subtitles.push_back({{"language", t.Lang},
                         {"url", api + "/subtitles/" + mediaID + "?path=" + queryEscape(t.Path) + "&" + playQuery}});
  }
  json::Json body = json::Json::object();
  body["direct"] = api + "/stream/" + mediaID + "?" + playQuery;
  body["hls"] = api + "/hls/" + mediaID + "/index.m3u8?" + playQuery;
  body["subtitles"] = std::move(subtitles);
  body["expires_at"] = issued->ExpiresAt.rfc3339();
  c.json(200, body);
}

}  // namespace corvanta::handler
