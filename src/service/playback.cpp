/*
 * Turns repository rows into watch history, favourites and playlists, and into the JSON sent for
 * them. Many operations pass straight to one repository; the real work is joining, where history
 * rows and playlist items are matched with the media records they name. Store errors are handed
 * back unchanged, while a record that no longer exists is not treated as an error. None of the
 * service methods calls mayRead or mayChange, so a caller has to fetch the playlist and apply them
 * before it shows or changes anything.
 */
#include "service/playback.h"

#include <nlohmann/json.hpp>

#include <unordered_map>

#include "model/json_form.h"
#include "repository/container.h"

namespace corvanta::service {

using model::Media;
using model::PlaybackHistory;
using model::Playlist;
json::Json toJSON(const HistoryItem& item) {
  json::Json j = model::toJson(item.History);
  // For a record that is gone the key is left out altogether, unlike "items" of a playlist, which
  // is written as null.
  if (item.Media) j["media"] = model::toJson(*item.Media);
  return j;
}

json::Json toJSON(const PlaylistDetail& detail) {
  json::Json j = json::Json::object();
  j["playlist"] = model::toJson(detail.Playlist);
  j["items"] = detail.Items ? model::toJson(*detail.Items) : json::Json(nullptr);
  return j;
}

// With a duration of 100000 the record counts as completed from position 70000 on. A duration of 0
// or less means unknown and never completes. At 30000 or less the threshold is zero or below, so
// position 0 is already enough.
bool isCompleted(int64_t positionMs, int64_t durationMs) {
  return durationMs > 0 && positionMs >= durationMs - kCompletionWindowMs;
}

bool mayChange(const Playlist& p, std::string_view userID, std::string_view role) {
  return p.UserID == userID || role == "admin";
}

// Built on mayChange so that whoever may change a playlist may also read it; a new rule there
// carries over to reading.
bool mayRead(const Playlist& p, std::string_view userID, std::string_view role) {
  return p.IsPublic || mayChange(p, userID, role);
}

PlaybackService::PlaybackService(log::Logger& log, repository::Container& repo) : log_(log), repo_(repo) {}

Status PlaybackService::RecordProgress(const Context& ctx, std::string_view userID, std::string_view mediaID,
                                       int64_t positionMs, int64_t durationMs) const {
  if (userID.empty() || mediaID.empty()) return fail(ErrMissingUserOrMedia);
  PlaybackHistory h;
  h.UserID = userID;
  h.MediaID = mediaID;
  h.PositionMs = positionMs;
  h.DurationMs = durationMs;
  h.WatchedAt = Time::now();
  // Judged from this report alone, without looking at the row stored earlier.
  h.Completed = isCompleted(positionMs, durationMs);
  return repo_.History.Upsert(ctx, h);
}

Result<std::vector<HistoryItem>> PlaybackService::RecentHistory(const Context& ctx, std::string_view userID,
                                                                int64_t limit) const {
  auto rows = repo_.History.ListByUser(ctx, userID, limit);
  if (!rows) return fail(rows.error());
  std::vector<HistoryItem> items;
  items.reserve(rows->size());
  for (auto& row : *rows) {
    // One lookup per row. A missing record gives an empty optional and the row stays, whereas a
    // failed lookup ends the whole call.
    auto media = repo_.Media.FindByID(ctx, row.MediaID);
    if (!media) return fail(media.error());
    // The row can be moved from because its MediaID has already been used for the lookup and
    // `rows` is not read again.
    items.push_back({std::move(row), std::move(*media)});
  }
  return items;
}

Result<bool> PlaybackService::ToggleFavourite(const Context& ctx, std::string_view userID,
                                              std::string_view mediaID) const {
  auto [now, st] = repo_.Favorite.Toggle(ctx, userID, mediaID);
  // `now` means something only when the status is good, so the status is looked at first.
  if (!st) return fail(st.error());
  return now;
}

Result<std::optional<std::vector<Media>>> PlaybackService::ListFavourites(const Context& ctx,
                                                                          std::string_view userID) const {
  auto favs = repo_.Favorite.ListByUser(ctx, userID);
  if (!favs) return fail(favs.error());
  // The favourite rows decide between "none at all" and a list. If rows exist but their records
  // are gone, the second query can come back empty, and the result is then an empty list, not
  // nullopt.
  if (favs->empty()) return std::optional<std::vector<Media>>();
  auto media = repo_.Favorite.ListMedia(ctx, userID);
  if (!media) return fail(media.error());
  return std::optional(std::move(*media));
}

Result<Playlist> PlaybackService::CreatePlaylist(const Context& ctx, std::string_view userID, std::string_view name,
                                                 bool isPublic) const {
  // Only a completely empty name is refused here; one made of blanks passes.
  if (name.empty()) return fail(ErrPlaylistNameRequired);
  Playlist p;
  p.UserID = userID;
  p.Name = name;
  p.IsPublic = isPublic;
  if (auto st = repo_.Playlist.Create(ctx, p); !st) return fail(st.error());
  return p;
}

Result<std::vector<Playlist>> PlaybackService::ListPlaylists(const Context& ctx, std::string_view userID) const {
  return repo_.Playlist.ListByUser(ctx, userID);
}

Result<Playlist> PlaybackService::FindPlaylist(const Context& ctx, std::string_view playlistID) const {
  auto found = repo_.Playlist.FindByID(ctx, playlistID);
  if (!found) return fail(found.error());
  // Keeps a missing row apart from a failed query: the first becomes ErrPlaylistNotFound, the
  // second keeps the store's own error.
  if (!*found) return fail(ErrPlaylistNotFound);
  return std::move(**found);
}

Result<PlaylistDetail> PlaybackService::GetPlaylist(const Context& ctx, std::string_view playlistID) const {
  auto playlist = FindPlaylist(ctx, playlistID);
  if (!playlist) return fail(playlist.error());
  // Items starts absent, and the early return for a playlist without items leaves it that way.
  PlaylistDetail detail{std::move(*playlist), std::nullopt};

  auto items = repo_.Playlist.ListItems(ctx, playlistID);
  if (!items) return fail(items.error());
  if (items->empty()) return detail;

  auto media = repo_.Playlist.ListItemMedia(ctx, playlistID);
  if (!media) return fail(media.error());
  // Holds pointers into `*media`, so that vector must not change while the map is in use. The map
  // is needed because the result follows the items, not the records: items A, B, A with records B,
  // A give A, B, A.
  std::unordered_map<std::string, const Media*> byID;
  for (const auto& m : *media) byID.emplace(m.ID, &m);
  // Makes the list present before anything is matched, so that a playlist whose records are all
  // gone gives an empty list instead of null.
  detail.Items.emplace();
  // Records are copied, not moved, because a later item may name the same one. An item without a
  // record is passed over.
  for (const auto& item : *items)
    if (auto it = byID.find(item.MediaID); it != byID.end()) detail.Items->push_back(*it->second);
  return detail;
}

Status PlaybackService::AddToPlaylist(const Context& ctx, std::string_view playlistID, std::string_view mediaID) const {
  return repo_.Playlist.AddItem(ctx, playlistID, mediaID);
}

Status PlaybackService::RemoveFromPlaylist(const Context& ctx, std::string_view playlistID,
                                           std::string_view mediaID) const {
  return repo_.Playlist.RemoveItem(ctx, playlistID, mediaID);
}

// Acts on the identifier alone and does not ask who is calling; the caller has to settle that with
// mayChange first.
Status PlaybackService::DeletePlaylist(const Context& ctx, std::string_view playlistID) const {
  return repo_.Playlist.Delete(ctx, playlistID);
}

}  // namespace corvanta::service
