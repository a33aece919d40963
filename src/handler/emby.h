#pragma once
// Route closures of the /emby surface for Emby client applications: the public server
// information and sign-in by name, and behind EmbyAuthRequired logout, server information,
// users, library views, item lists and playback information. Plain convention answers;
// errors are {"error": text}, never with a credential in them.
#include "platform/http/ctx.h"

namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

http::HandlerFunc embyPublicSystemInfoHandler(service::Container& svc);
http::HandlerFunc embyAuthenticateByNameHandler(service::Container& svc);
http::HandlerFunc embyLogoutHandler(service::Container& svc);
http::HandlerFunc embySystemInfoHandler(service::Container& svc);
http::HandlerFunc embyListUsersHandler(service::Container& svc);
http::HandlerFunc embyViewsHandler(service::Container& svc);
http::HandlerFunc embyItemsHandler(service::Container& svc);
http::HandlerFunc embyItemHandler(service::Container& svc);
http::HandlerFunc embyPlaybackInfoHandler(service::Container& svc);
// Videos/:id/:file for "stream.<container>": the file as Videos/:id/stream serves it.
http::HandlerFunc embyStreamFileHandler(http::HandlerFunc stream);

}  // namespace corvanta::handler
