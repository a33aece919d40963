#include "handler/emby.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "middleware/emby_auth.h"
#include "platform/http/bind.h"
#include "service/auth.h"
#include "service/emby_client_header.h"
#include "service/container.h"
#include "service/emby_compat.h"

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

void answerFound(http::Ctx& c, const Result<std::optional<json::Json>>& r) {
  if (!r) return PlainError(c, 500, r.error().message());
  if (!*r) return PlainError(c, 404, "not found");
  c.json(200, **r);
}

}  // namespace

http::HandlerFunc embyPublicSystemInfoHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    std::string local = "http://";
    local += c.header("Host");
    c.json(200, svc.Emby.PublicSystemInfo(local));
  };
}

http::HandlerFunc embyAuthenticateByNameHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    std::string username, password;
    auto bound = http::Binder("authenticateByNameReq")
                     .field("Username", &username, {http::required()})
                     .field("Pw", &password)
                     .bind(c.body());
    if (!bound) return PlainError(c, 400, bound.error().message());
    service::EmbyClientHeader client;
    for (const char* header : {"Authorization", "X-Emby-Authorization"})
      if (auto parsed = service::parseEmbyClientHeader(c.header(header))) client = std::move(*parsed);
    auto res = svc.Emby.AuthenticateByName(c.context(), username, password, client);
    if (!res) {
      if (is(res.error(), service::ErrInvalidCredentials)) return PlainError(c, 401, "invalid credentials");
      if (is(res.error(), service::ErrUserInactive)) return PlainError(c, 403, "user account is inactive");
      return PlainError(c, 500, "internal error");
    }
    c.json(200, *res);
  };
}

// A caller signed in with an access token has no device token to forget.
http::HandlerFunc embyLogoutHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    const std::string token = middleware::embyDeviceToken(c);
    if (!token.empty())
      if (auto st = svc.Emby.Logout(c.context(), token); !st) return PlainError(c, 500, "internal error");
    c.noBody(204);
  };
}

http::HandlerFunc embySystemInfoHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) { c.json(200, svc.Emby.SystemInfo()); };
}

http::HandlerFunc embyListUsersHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) { answer(c, svc.Emby.ListUsers(c.context())); };
}

// The user id in the path is not used: every signed-in caller sees the same libraries.
http::HandlerFunc embyViewsHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) { answer(c, svc.Emby.Views(c.context())); };
}

http::HandlerFunc embyItemsHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    const int64_t limit = service::embyNumber(queryOr(c, "Limit", "50"));
    const int64_t offset = service::embyNumber(queryOr(c, "StartIndex", "0"));
    answer(c, svc.Emby.Items(c.context(), c.query("ParentId"), limit, offset));
  };
}

http::HandlerFunc embyItemHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) { answerFound(c, svc.Emby.Item(c.context(), c.param("id"))); };
}

// Clients POST their device profile here; every record is offered for direct play alike.
http::HandlerFunc embyPlaybackInfoHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) { answerFound(c, svc.Emby.PlaybackInfo(c.context(), c.param("id"))); };
}

http::HandlerFunc embyStreamFileHandler(http::HandlerFunc stream) {
  return [stream = std::move(stream)](http::Ctx& c) {
    const std::string file = c.param("file");
    if (!service::equalsIgnoringCase(std::string_view(file).substr(0, 7), "stream."))
      return PlainError(c, 404, "not found");
    stream(c);
  };
}

}  // namespace corvanta::handler
