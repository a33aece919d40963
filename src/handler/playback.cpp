/*
 * Translates playback requests into service calls and the results into plain JSON. A handler with
 * a body binds it first and answers 400 before any service is called; the caller's ID comes from
 * the request context, not from the body. Lists go out under "items", changes without a result
 * through noContentOr500. The routes that alter an existing playlist pass through
 * playlistToChange, which loads the record, applies the ownership rule and has already answered
 * when it returns nothing.
 */
#include "handler/playback.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "handler/response.h"
#include "middleware/auth.h"
#include "model/json_form.h"
#include "platform/http/bind.h"
#include "service/playback.h"

namespace corvanta::handler {

using http::required;

namespace {

// Takes the list by value so that callers can move a finished array in; the answer's top level
// stays an object.
json::Json itemsObject(json::Json items) {
  json::Json body = json::Json::object();
  body["items"] = std::move(items);
  return body;
}

// Reads the playlist of ":id" for a change by the caller: 404 with the error's text when it
// cannot be read, 403 unless the caller owns it or is an administrator, whether public or not.
std::optional<model::Playlist> playlistToChange(http::Ctx& c, const service::PlaybackService& playback) {
  auto playlist = playback.FindPlaylist(c.context(), c.param("id"));
  if (!playlist) {
    PlainError(c, 404, playlist.error().message());
    return std::nullopt;
  }
  // The lookup has to come first because the rule needs the loaded record; a missing playlist
  // therefore gives 404 even to a caller who could not have changed it.
  if (!service::mayChange(*playlist, middleware::GetUserID(c), middleware::GetUserRole(c))) {
    PlainError(c, 403, "forbidden");
    return std::nullopt;
  }
  return std::move(*playlist);
}

// 204, or 500 with the failure's text.
void noContentOr500(http::Ctx& c, const Status& st) {
  // Returning here keeps the 204 from being written over the error answer.
  if (!st) return PlainError(c, 500, st.error().message());
  c.noBody(204);
}

}  // namespace

void recentHistoryHandler(const service::PlaybackService& playback, http::Ctx& c) {
  auto items = playback.RecentHistory(c.context(), middleware::GetUserID(c), service::kRecentHistoryLimit);
  if (!items) return PlainError(c, 500, items.error().message());
  json::Json list = json::Json::array();
  for (const auto& item : *items) list.push_back(service::toJSON(item));
  c.json(200, itemsObject(std::move(list)));
}

void recordProgressHandler(const service::PlaybackService& playback, http::Ctx& c) {
  std::string mediaID;
  // Neither number is marked required, so both start at 0 and hold a defined value before binding.
  int64_t positionMs = 0, durationMs = 0;
  auto bound = http::Binder("progressReq")
                   .field("media_id", &mediaID, {required()})
                   .named("MediaID")
                   .field("position_ms", &positionMs)
                   .field("duration_ms", &durationMs)
                   .bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());
  noContentOr500(c, playback.RecordProgress(c.context(), middleware::GetUserID(c), mediaID, positionMs, durationMs));
}

void listFavouritesHandler(const service::PlaybackService& playback, http::Ctx& c) {
  auto media = playback.ListFavourites(c.context(), middleware::GetUserID(c));
  if (!media) return PlainError(c, 500, media.error().message());
  // A successful call may still carry no list, and then "items" is null instead of an array.
  c.json(200, itemsObject(*media ? model::toJson(**media) : json::Json(nullptr)));
}

void toggleFavouriteHandler(const service::PlaybackService& playback, http::Ctx& c) {
  auto now = playback.ToggleFavourite(c.context(), middleware::GetUserID(c), c.param("id"));
  if (!now) return PlainError(c, 500, now.error().message());
  json::Json body = json::Json::object();
  // The answer carries the state the toggle returned, so the client need not work out which way it
  // went.
  body["favourite"] = *now;
  c.json(200, body);
}

void listPlaylistsHandler(const service::PlaybackService& playback, http::Ctx& c) {
  auto playlists = playback.ListPlaylists(c.context(), middleware::GetUserID(c));
  if (!playlists) return PlainError(c, 500, playlists.error().message());
  c.json(200, itemsObject(model::toJson(*playlists)));
}

void createPlaylistHandler(const service::PlaybackService& playback, http::Ctx& c) {
  std::string name;
  bool isPublic = false;
  // The name must be present, within the limit of 128 and free of control characters; "is_public"
  // may be left out and starts as false.
  auto bound = http::Binder("createPlaylistReq")
                   .field("name", &name, {required(), http::max(128), http::noControl()})
                   .field("is_public", &isPublic)
                   .bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());
  auto playlist = playback.CreatePlaylist(c.context(), middleware::GetUserID(c), name, isPublic);
  if (!playlist) {
    // The status is derived from the error here, while the other service failures in these
    // handlers get a fixed code.
    return PlainError(c, statusOf(playlist.error()), playlist.error().message());
  }
  c.json(200, model::toJson(*playlist));
}

void getPlaylistHandler(const service::PlaybackService& playback, http::Ctx& c) {
  auto detail = playback.GetPlaylist(c.context(), c.param("id"));
  if (!detail) return PlainError(c, 404, detail.error().message());
  // Reading has its own rule, mayRead; the handlers that alter a playlist use mayChange instead.
  if (!service::mayRead(detail->Playlist, middleware::GetUserID(c), middleware::GetUserRole(c)))
    return PlainError(c, 403, "forbidden");
  c.json(200, service::toJSON(*detail));
}

void addPlaylistItemHandler(const service::PlaybackService& playback, http::Ctx& c) {
  std::string mediaID;
  auto bound =
      http::Binder("playlistItemReq").field("media_id", &mediaID, {required()}).named("MediaID").bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());
  // The body was checked before this, so a malformed one gives 400 even when the playlist does not
  // exist.
  auto playlist = playlistToChange(c, playback);
  if (!playlist) return;
  noContentOr500(c, playback.AddToPlaylist(c.context(), playlist->ID, mediaID));
}

void removePlaylistItemHandler(const service::PlaybackService& playback, http::Ctx& c) {
  auto playlist = playlistToChange(c, playback);
  // The 404 or 403 has been sent by now, so the handler must just stop.
  if (!playlist) return;
  noContentOr500(c, playback.RemoveFromPlaylist(c.context(), playlist->ID, c.param("media_id")));
}

void deletePlaylistHandler(const service::PlaybackService& playback, http::Ctx& c) {
  auto playlist = playlistToChange(c, playback);
  if (!playlist) return;
  noContentOr500(c, playback.DeletePlaylist(c.context(), playlist->ID));
}

}  // namespace corvanta::handler
