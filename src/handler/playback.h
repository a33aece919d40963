#pragma once
// Route functions of watch history, favourites and playlists. The caller is the request's
// ctx_user_id (and ctx_user_role for the playlist rules); answers are plain JSON (the record,
// 204, or {"error": text}).
#include "platform/http/ctx.h"

namespace corvanta::service {
class PlaybackService;
}

namespace corvanta::handler {

void recentHistoryHandler(const service::PlaybackService& playback, http::Ctx& c);
void recordProgressHandler(const service::PlaybackService& playback, http::Ctx& c);
void listFavouritesHandler(const service::PlaybackService& playback, http::Ctx& c);
void toggleFavouriteHandler(const service::PlaybackService& playback, http::Ctx& c);
void listPlaylistsHandler(const service::PlaybackService& playback, http::Ctx& c);
void createPlaylistHandler(const service::PlaybackService& playback, http::Ctx& c);
void getPlaylistHandler(const service::PlaybackService& playback, http::Ctx& c);
void addPlaylistItemHandler(const service::PlaybackService& playback, http::Ctx& c);
void removePlaylistItemHandler(const service::PlaybackService& playback, http::Ctx& c);
void deletePlaylistHandler(const service::PlaybackService& playback, http::Ctx& c);

}  // namespace corvanta::handler
