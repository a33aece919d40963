/*
 * Lets Emby clients sign in, browse, fetch images and report playback by mapping their requests
 * onto the Emby service. List queries are gathered into one item query, and many results go out
 * through two small helpers, one for plain values and one for records that may be absent. Where a
 * user matters, it comes from the sign-in, not from the path. Signing in follows the throttle
 * steps of the account area: ask, check, then report failure or success.
 */
#include "handler/emby.h"

#include <nlohmann/json.hpp>

#include "handler/auth.h"
#include "handler/response.h"
#include "middleware/auth.h"
#include "middleware/emby_auth.h"
#include "platform/http/bind.h"
#include "service/auth.h"
#include "service/emby_client_header.h"
#include "service/emby_compat.h"
#include "service/login_throttle.h"
#include "service/image_proxy.h"
#include "service/token_svc.h"
#include "handler/url_query.h"

namespace corvanta::handler {

namespace {

// A query value (its name in any letter case, as clients vary), or the default when empty.
std::string queryOr(const http::Ctx& c, std::string_view key, std::string fallback) {
  std::string value = middleware::queryIgnoringCase(c, key);
  return value.empty() ? fallback : value;
}

void answer(http::Ctx& c, const Result<json::Json>& r) {
  if (!r) return PlainError(c, 500, r.error().message());
  c.json(200, *r);
}

// The outer result tells a failure, the inner optional a record that does not exist, so the outer
// one must be tested first.
void answerFound(http::Ctx& c, const Result<std::optional<json::Json>>& r) {
  if (!r) return PlainError(c, 500, r.error().message());
  if (!*r) return PlainError(c, 404, "not found");
  c.json(200, **r);
}

// The list query of both clients, names in any letter case.
service::EmbyItemQuery itemQuery(const http::Ctx& c) {
  service::EmbyItemQuery q;
  q.ParentID = middleware::queryIgnoringCase(c, "ParentId");
  q.SearchTerm = middleware::queryIgnoringCase(c, "SearchTerm");
  q.IncludeItemTypes = service::embyList(middleware::queryIgnoringCase(c, "IncludeItemTypes"));
  q.SortBy = service::embyList(middleware::queryIgnoringCase(c, "SortBy"));
  auto order = service::embyList(middleware::queryIgnoringCase(c, "SortOrder"));
  // Just the first entry decides, in any letter case. An empty list means ascending, and the
  // emptiness test must come first because front() on an empty list is undefined.
  q.Descending = !order.empty() && service::equalsIgnoringCase(order.front(), "Descending");
  // The defaults are text so that they take the same conversion as sent values; a query without
  // paging starts at 0 with a limit of 50.
  q.Limit = service::embyNumber(queryOr(c, "Limit", "50"));
  q.StartIndex = service::embyNumber(queryOr(c, "StartIndex", "0"));
  return q;
}

}  // namespace

void embyPublicSystemInfoHandler(const service::EmbyService& emby, http::Ctx& c) {
  std::string local = "http://";
  local += c.header("Host");
  c.json(200, emby.PublicSystemInfo(local));
}

void embyAuthenticateByNameHandler(service::LoginThrottle& throttle, const service::EmbyService& emby, http::Ctx& c) {
  std::string username, password;
  // Pw may be missing: the empty password then goes on to the sign-in check instead of giving 400.
  auto bound = http::Binder("authenticateByNameReq")
                   .field("Username", &username, {http::required()})
                   .field("Pw", &password)
                   .bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());
  service::EmbyClientHeader client;
  // Both headers are tried and the later one that parses wins, so X-Emby-Authorization overrides
  // Authorization; with neither, client keeps its defaults.
  for (const char* header : {"Authorization", "X-Emby-Authorization"})
    if (auto parsed = service::parseEmbyClientHeader(c.header(header))) client = std::move(*parsed);
  const std::string ip = c.clientIP();
  if (refuseThrottled(c, throttle, username, ip)) return;
  auto res = emby.AuthenticateByName(c.context(), username, password, client);
  if (!res) {
    if (is(res.error(), service::ErrInvalidCredentials)) {
      throttle.failed(username, ip);
      return PlainError(c, 401, "invalid credentials");
    }
    if (is(res.error(), service::ErrUserInactive)) return PlainError(c, 403, "user account is inactive");
    // Fixed text, so the service's own error wording stays out of the answer.
    return PlainError(c, 500, "internal error");
  }
  throttle.succeeded(username, ip);
  c.json(200, *res);
}

// A caller signed in with an access token has no device token to forget.
void embyLogoutHandler(const service::EmbyService& emby, http::Ctx& c) {
  const std::string token = middleware::embyDeviceToken(c);
  if (!token.empty())
    if (auto st = emby.Logout(c.context(), token); !st) return PlainError(c, 500, "internal error");
  c.noBody(204);
}

void embySystemInfoHandler(const service::EmbyService& emby, http::Ctx& c) { c.json(200, emby.SystemInfo()); }

void embyListUsersHandler(const service::EmbyService& emby, http::Ctx& c) { answer(c, emby.ListUsers(c.context())); }

// The user id in the path is not used: every signed-in caller sees the same libraries.
void embyViewsHandler(const service::EmbyService& emby, http::Ctx& c) { answer(c, emby.Views(c.context())); }

void embyItemsHandler(const service::EmbyService& emby, http::Ctx& c) {
  answer(c, emby.Items(c.context(), middleware::GetUserID(c), itemQuery(c)));
}

void embyItemHandler(const service::EmbyService& emby, http::Ctx& c) {
  answerFound(c, emby.Item(c.context(), middleware::GetUserID(c), c.param("id")));
}

// Clients POST their device profile here (a GET has none: every file plays directly). What
// the profile cannot play is offered as HLS whose URL carries a playback token of the record,
// so the device token itself never lands in playlists, caches or logs.
void embyPlaybackInfoHandler(const service::EmbyService& emby, const service::TokenService& token, http::Ctx& c) {
  const std::string id = c.param("id");
  // Issued for this one item id with the caller's role and tier, before the item is looked up; a
  // missing item still ends in 404 below.
  auto issued =
      token.IssuePlaybackToken(middleware::GetUserID(c), middleware::GetUserRole(c), middleware::GetUserTier(c), id);
  if (!issued) return PlainError(c, 500, "internal error");
  const auto profile = service::parseDeviceProfile(c.method() == "POST" ? c.body() : "");
  answerFound(c, emby.PlaybackInfo(c.context(), id, profile, tokenQuery(issued->Token)));
}

void embyImageHandler(const service::ImageProxy& imageProxy, const service::EmbyService& emby, http::Ctx& c) {
  // Other image types get 404 before the poster is looked up.
  if (!service::equalsIgnoringCase(c.param("type"), "Primary")) return PlainError(c, 404, "not found");
  auto poster = emby.PosterURL(c.context(), c.param("id"));
  if (!poster) return PlainError(c, 500, poster.error().message());
  // An absent value and an empty address both mean no poster; absence is tested first because the
  // second test dereferences the value.
  if (!*poster || (*poster)->empty()) return PlainError(c, 404, "not found");
  // Serve is given c to write the image to, so only its failure is answered here.
  if (auto st = imageProxy.Serve(c.context(), c, **poster); !st) PlainError(c, 502, st.error().message());
}

void embyPlayingHandler(const service::EmbyService& emby, http::Ctx& c) {
  std::string itemID;
  // Stays 0 when the body has no PositionTicks, and 0 is then the position reported.
  int64_t positionTicks = 0;
  auto bound = http::Binder("playbackProgressInfo")
                   .field("ItemId", &itemID, {http::required()})
                   .field("PositionTicks", &positionTicks)
                   .bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());
  auto stored = emby.ReportPosition(c.context(), middleware::GetUserID(c), itemID, positionTicks);
  if (!stored) return PlainError(c, 500, stored.error().message());
  if (!*stored) return PlainError(c, 404, "not found");
  c.noBody(204);
}

void embyAcceptHandler(http::Ctx& c) { c.noBody(204); }

// The flag tells adding from removing, so both actions share one path and one form of answer.
void embyFavouriteHandler(const service::EmbyService& emby, bool favourite, http::Ctx& c) {
  answerFound(c, emby.SetFavourite(c.context(), middleware::GetUserID(c), c.param("id"), favourite));
}

void embyStreamFileHandler(const http::HandlerFunc& stream, http::Ctx& c) {
  const std::string file = c.param("file");
  // The first 7 characters must be "stream." with its dot: "Stream.mkv" passes, "stream" and
  // "streams.mkv" do not. substr from 0 stops at the end of a shorter name, which then simply
  // compares unequal.
  if (!service::equalsIgnoringCase(std::string_view(file).substr(0, 7), "stream."))
    return PlainError(c, 404, "not found");
  stream(c);
}

}  // namespace corvanta::handler
