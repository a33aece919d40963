#pragma once
// Route functions of the /emby surface for Emby client applications: the public server
// information and sign-in by name, and behind EmbyAuthRequired logout, server information,
// users, library views, item lists and playback information. Plain convention answers;
// errors are {"error": text}, never with a credential in them.
#include "platform/http/ctx.h"

namespace corvanta::service {
class EmbyService;
class ImageProxy;
class LoginThrottle;
class TokenService;
}  // namespace corvanta::service

namespace corvanta::handler {

void embyPublicSystemInfoHandler(const service::EmbyService& emby, http::Ctx& c);
void embyAuthenticateByNameHandler(service::LoginThrottle& throttle, const service::EmbyService& emby, http::Ctx& c);
void embyLogoutHandler(const service::EmbyService& emby, http::Ctx& c);
void embySystemInfoHandler(const service::EmbyService& emby, http::Ctx& c);
void embyListUsersHandler(const service::EmbyService& emby, http::Ctx& c);
// Views and items: the user id of the path (or userId query) is not used; the "UserData"
// are always the caller's own.
void embyViewsHandler(const service::EmbyService& emby, http::Ctx& c);
void embyItemsHandler(const service::EmbyService& emby, http::Ctx& c);
void embyItemHandler(const service::EmbyService& emby, http::Ctx& c);
void embyPlaybackInfoHandler(const service::EmbyService& emby, const service::TokenService& token, http::Ctx& c);
// Items/:id/Images/:type: the poster ("Primary") through the image cache; 404 without one.
void embyImageHandler(const service::ImageProxy& imageProxy, const service::EmbyService& emby, http::Ctx& c);
// Sessions/Playing, Sessions/Playing/Progress and Sessions/Playing/Stopped: {"ItemId",
// "PositionTicks"} becomes the caller's watch progress; 204.
void embyPlayingHandler(const service::EmbyService& emby, http::Ctx& c);
// Answers 204 and keeps nothing (Sessions/Capabilities/Full).
void embyAcceptHandler(http::Ctx& c);
// POST (true) or DELETE (false) of a favourite item; 200 with the new "UserData".
void embyFavouriteHandler(const service::EmbyService& emby, bool favourite, http::Ctx& c);
// Videos/:id/:file for "stream.<container>": the file as Videos/:id/stream serves it.
void embyStreamFileHandler(const http::HandlerFunc& stream, http::Ctx& c);

}  // namespace corvanta::handler
