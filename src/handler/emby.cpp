#include "handler/emby.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "service/container.h"
#include "service/emby_compat.h"

namespace corvanta::handler {

namespace {

// A query value, or its default when the key is absent.
std::string queryOr(const http::Ctx& c, std::string_view key, std::string fallback) {
  return c.queryOpt(key).value_or(std::move(fallback));
}

void answer(http::Ctx& c, const Result<json::Json>& r) {
  if (!r) return PlainError(c, 500, r.error().message());
  c.json(200, *r);
}

}  // namespace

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

http::HandlerFunc embyPlaybackInfoHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto info = svc.Emby.PlaybackInfo(c.context(), c.param("id"));
    if (!info) return PlainError(c, 500, info.error().message());
    if (!*info) return PlainError(c, 404, "not found");
    c.json(200, **info);
  };
}

}  // namespace corvanta::handler
