/*
 * Lets Emby clients sign in with a device token while still accepting the ordinary tokens.
 * deviceGuard looks for a device credential first; without one it hands the request to the wrapped
 * guard, which refuses or continues the chain itself. With one, the user comes from EmbyService
 * and is stored under the same context keys, so later guards and getters work alike for both. The
 * service is held by reference and must outlive the handlers.
 */
#include "middleware/emby_auth.h"

#include "middleware/auth.h"
#include "middleware/refusal.h"
#include "model/user.h"
#include "platform/http/url.h"
#include "service/emby_client_header.h"
#include "service/emby_compat.h"

namespace corvanta::middleware {

std::string queryIgnoringCase(const http::Ctx& c, std::string_view key) {
  // The first matching name wins, even when its value is empty.
  for (const auto& [name, value] : http::parseQuery(c.rawQuery()))
    if (service::equalsIgnoringCase(name, key)) return value;
  return "";
}

EmbyDeviceCredential embyDeviceCredential(const http::Ctx& c) {
  for (const char* header : {"Authorization", "X-Emby-Authorization"})
    if (auto parsed = service::parseEmbyClientHeader(c.header(header)); parsed && !parsed->Token.empty())
      return {parsed->Token, false};
  for (const char* header : {"X-Emby-Token", "X-MediaBrowser-Token"})
    if (std::string token = c.header(header); !token.empty()) return {token, false};
  // Both spellings are needed, because ignoring case does not bridge the underscore.
  for (const char* key : {"api_key", "ApiKey"})
    if (std::string token = queryIgnoringCase(c, key); !token.empty()) return {token, true};
  return {};
}

std::string embyDeviceToken(const http::Ctx& c) { return embyDeviceCredential(c).Token; }

namespace {

// A device token signs the caller in; without one the request goes to `access`.
http::HandlerFunc deviceGuard(http::HandlerFunc access, service::EmbyService& emby) {
  return [access = std::move(access), &emby](http::Ctx& c) {
    const auto [token, inQuery] = embyDeviceCredential(c);
    if (token.empty()) return access(c);
    auto user = emby.DeviceUser(c.context(), token);
    // The lookup has two layers: no result means it failed (500), while an empty user inside means
    // the token signs nobody in (401). Neither falls back to the wrapped guard.
    if (!user) return Refuse(c, 500, CodeInternal, "internal error");
    if (!*user) return Refuse(c, 401, CodeUnauthorized, "invalid token");
    c.set(kCtxUserID, (*user)->ID);
    c.set(kCtxUserRole, (*user)->Role);
    c.set(kCtxUserTier, (*user)->Tier);
    // No scope is set here, so IsPlaybackToken does not report a device caller as holding a
    // playback token.
    c.set(kCtxTokenSource, inQuery ? "query" : "header");
    c.next();
  };
}

}  // namespace

http::HandlerFunc EmbyAuthRequired(std::string secret, service::EmbyService& emby) {
  return deviceGuard(AuthRequired(std::move(secret)), emby);
}

http::HandlerFunc EmbyPlayAuthRequired(std::string secret, service::EmbyService& emby) {
  return deviceGuard(PlayAuthRequired(std::move(secret)), emby);
}

}  // namespace corvanta::middleware
