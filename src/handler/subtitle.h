#pragma once
// Route closures of sidecar subtitles: the track list of a record and one track as WebVTT.
// Errors are plain JSON {"error": text}.
#include "platform/http/ctx.h"

namespace corvanta::service { class Container; }

namespace corvanta::handler {

http::HandlerFunc listSubtitlesHandler(service::Container& svc);
http::HandlerFunc serveSubtitleHandler(service::Container& svc);

}  // namespace corvanta::handler
