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
// Views and items: the user id of the path (or userId query) is not used; the "UserData"
// are always the caller's own.
http::HandlerFunc embyViewsHandler(service::Container& svc);
http::HandlerFunc embyItemsHandler(service::Container& svc);
http::HandlerFunc embyItemHandler(service::Container& svc);
http::HandlerFunc embyPlaybackInfoHandler(service::Container& svc);
// Items/:id/Images/:type: the poster ("Primary") through the image cache; 404 without one.
http::HandlerFunc embyImageHandler(service::Container& svc);
// Sessions/Playing, Sessions/Playing/Progress and Sessions/Playing/Stopped: {"ItemId",
// "PositionTicks"} becomes the caller's watch progress; 204.
http::HandlerFunc embyPlayingHandler(service::Container& svc);
// Answers 204 and keeps nothing (Sessions/Capabilities/Full).
http::HandlerFunc embyAcceptHandler();
// POST (true) or DELETE (false) of a favourite item; 200 with the new "UserData".
http::HandlerFunc embyFavouriteHandler(service::Container& svc, bool favourite);
// Videos/:id/:file for "stream.<container>": the file as Videos/:id/stream serves it.
http::HandlerFunc embyStreamFileHandler(http::HandlerFunc stream);

}  // namespace corvanta::handler
