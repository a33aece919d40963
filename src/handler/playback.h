#pragma once
// Route closures of watch history, favourites and playlists. The caller is the request's
// ctx_user_id (and ctx_user_role for the playlist rules); answers are plain JSON (the record,
// 204, or {"error": text}).
#include "platform/http/ctx.h"

namespace corvanta::service { class Container; }

namespace corvanta::handler {

http::HandlerFunc recentHistoryHandler(service::Container& svc);
http::HandlerFunc recordProgressHandler(service::Container& svc);
http::HandlerFunc listFavouritesHandler(service::Container& svc);
http::HandlerFunc toggleFavouriteHandler(service::Container& svc);
http::HandlerFunc listPlaylistsHandler(service::Container& svc);
http::HandlerFunc createPlaylistHandler(service::Container& svc);
http::HandlerFunc getPlaylistHandler(service::Container& svc);
http::HandlerFunc addPlaylistItemHandler(service::Container& svc);
http::HandlerFunc removePlaylistItemHandler(service::Container& svc);
http::HandlerFunc deletePlaylistHandler(service::Container& svc);

}  // namespace corvanta::handler
