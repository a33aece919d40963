#pragma once
// GET /api/media/:id/play-urls: URLs that play a record without any header — the file, the HLS
// playlist and each sidecar subtitle — for native players and network renderers that can
// take nothing but a URL. Each carries the same fresh playback token, which only the play
// routes of this record accept, until "expires_at". The URLs are absolute on app.server_url
// when it is set, else relative to this server. Plain convention; it keeps no state, so it
// may run on any worker.
#include "platform/http/ctx.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::service {
class MediaService;
class SubtitleService;
class TokenService;
}  // namespace corvanta::service

namespace corvanta::handler {

// 200 {"direct","hls","subtitles":[{"language","url"}],"expires_at"}; 404 {"error":"not found"}
// for no live record; 500 with the error text otherwise.
void playURLsHandler(const config::Config& cfg, const service::MediaService& media,
                     const service::SubtitleService& subtitle, const service::TokenService& token, http::Ctx& c);

}  // namespace corvanta::handler
