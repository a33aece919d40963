#pragma once
// Route functions of sidecar subtitles: the track list of a record and one track as WebVTT.
// Errors are plain JSON {"error": text}.
#include "platform/http/ctx.h"

namespace corvanta::service {
class SubtitleService;
}

namespace corvanta::handler {

void listSubtitlesHandler(const service::SubtitleService& subtitle, http::Ctx& c);
void serveSubtitleHandler(const service::SubtitleService& subtitle, http::Ctx& c);

}  // namespace corvanta::handler
