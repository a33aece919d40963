#pragma once
// Route closures of the /emby surface for Emby client applications (behind AuthRequired):
// server information, users, library views, item lists and playback information. Plain
// convention answers; errors are 500 {"error": text}.
#include "platform/http/ctx.h"

namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

http::HandlerFunc embySystemInfoHandler(service::Container& svc);
http::HandlerFunc embyListUsersHandler(service::Container& svc);
http::HandlerFunc embyViewsHandler(service::Container& svc);
http::HandlerFunc embyItemsHandler(service::Container& svc);
http::HandlerFunc embyPlaybackInfoHandler(service::Container& svc);

}  // namespace corvanta::handler
