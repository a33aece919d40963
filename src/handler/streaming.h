#pragma once
// Route functions for playback by file and by HLS: each turns one request into a call of
// StreamService or TranscoderService and maps its error to the plain convention
// ({"error": text}). They keep no state of their own; they may run on any number of workers
// at once.
#include "platform/http/ctx.h"

namespace corvanta::service {
class StreamService;
class TokenService;
class TranscoderService;
}  // namespace corvanta::service

namespace corvanta::handler {

// GET /api/stream/:id: the file (200/206/304/412/416) or 302 to the STRM address;
// 404 "not found" for a missing record or file, 500 with the error text otherwise.
void streamHandler(service::StreamService& stream, http::Ctx& c);
// GET /api/hls/:id/index.m3u8: 404 "not found", 500 with the text ("hls playlist not ready").
// A caller that authenticated through the "token" query key is a player that cannot send
// headers: its segment URIs carry a playback token (the one it came with, or one made for it
// when it came with its access token, which must not spread into playlists and caches).
void hlsPlaylistHandler(service::StreamService& stream, const service::TokenService& token, http::Ctx& c);
// GET /api/hls/:id/:seg: 404 with the error text for every failure.
void hlsSegmentHandler(service::StreamService& stream, http::Ctx& c);
// DELETE /api/hls/:id: 204 whether or not a job was running.
void stopTranscodeHandler(service::TranscoderService& transcoder, http::Ctx& c);

}  // namespace corvanta::handler
