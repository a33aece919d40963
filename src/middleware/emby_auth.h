#pragma once
// The guard of the signed-in /emby routes. Emby clients carry a device token in one of the
// forms they know: the Token of an "Authorization: MediaBrowser …" or X-Emby-Authorization
// header, an X-Emby-Token or X-MediaBrowser-Token header, or the api_key / ApiKey query key
// (names in any letter case). A device token sets the caller's identity like AuthRequired
// does; without one the request goes to AuthRequired, so a Bearer access token works too.
// Device tokens are checked against the database (logout must end them at once); the guard
// is installed only on /emby, so they open nothing else.
#include <string>

#include "platform/http/ctx.h"

namespace corvanta::service {
class EmbyService;
}

namespace corvanta::middleware {

struct EmbyDeviceCredential {
  std::string Token;      // empty when the request carries none
  bool InQuery = false;   // from api_key / ApiKey: a player that cannot send headers
};
EmbyDeviceCredential embyDeviceCredential(const http::Ctx& c);
// The device token text of the request, empty when it carries none.
std::string embyDeviceToken(const http::Ctx& c);
// The first value of a query key, its name compared ignoring letter case; empty if absent.
std::string queryIgnoringCase(const http::Ctx& c, std::string_view key);

http::HandlerFunc EmbyAuthRequired(std::string secret, service::EmbyService& emby);
// The same for the routes that play one record (":id"): without a device token it also takes
// a playback token of that record, as the HLS playlists hand out for their segments.
http::HandlerFunc EmbyPlayAuthRequired(std::string secret, service::EmbyService& emby);

}  // namespace corvanta::middleware
