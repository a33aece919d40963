#pragma once
// PlaybackService: each user's watch history (how far they got in each record, and whether
// that counts as watched to the end), favourite records and named playlists. Who may read or
// change a playlist is the caller's decision (see mayRead/mayChange below); the service only
// stores.
//
// Owned by the service container. Holds no mutable state; every operation goes through the
// repositories, so any number of workers may call it at once.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/media.h"
#include "model/playback.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"

namespace corvanta::log { class Logger; }
namespace corvanta::repository { struct Container; }

namespace corvanta::service {

inline const Error ErrMissingUserOrMedia = Error::named("missing user or media", ErrorKind::Invalid);
inline const Error ErrPlaylistNameRequired = Error::named("name required", ErrorKind::Invalid);
// The playlist has no live row (the store's own wording).
inline const Error ErrPlaylistNotFound = Error::named("record not found", ErrorKind::NotFound);

// The last 30 seconds of a record count as watched to the end.
inline constexpr int64_t kCompletionWindowMs = 30000;
// Rows of the history route.
inline constexpr int64_t kRecentHistoryLimit = 30;

// A history row and, when it is still live, the record it points at.
struct HistoryItem {
  model::PlaybackHistory History;
  std::optional<model::Media> Media;
};
// The history row's fields at the top level, then "media" unless absent.
json::Json toJSON(const HistoryItem& item);

struct PlaylistDetail {
  model::Playlist Playlist;
  // Live records in playlist order, a record listed twice appearing twice. Absent (JSON null)
  // when the playlist has no items; empty when it has items whose records are all gone.
  std::optional<std::vector<model::Media>> Items;
};
// {"playlist", "items"}
json::Json toJSON(const PlaylistDetail& detail);

// Whether the progress reported makes the record watched to the end.
bool isCompleted(int64_t positionMs, int64_t durationMs);

// The access rules of the playlist routes: a private playlist is read only by its owner or an
// administrator; changes (items, deletion) are theirs alone even on a public playlist.
bool mayRead(const model::Playlist& p, std::string_view userID, std::string_view role);
bool mayChange(const model::Playlist& p, std::string_view userID, std::string_view role);

class PlaybackService {
 public:
  PlaybackService(log::Logger& log, repository::Container& repo);

  // Upserts the user's row for the record (one live row per pair). The record is not checked.
  Status RecordProgress(const Context& ctx, std::string_view userID, std::string_view mediaID, int64_t positionMs,
                        int64_t durationMs) const;
  // Most recently watched first, at most `limit` rows; rows whose record is gone stay, without it.
  Result<std::vector<HistoryItem>> RecentHistory(const Context& ctx, std::string_view userID, int64_t limit) const;

  // Adds the favourite (true) or removes its row for good (false).
  Result<bool> ToggleFavourite(const Context& ctx, std::string_view userID, std::string_view mediaID) const;
  // Live favourite records, newest record first; nullopt when the user has no favourite at all.
  Result<std::optional<std::vector<model::Media>>> ListFavourites(const Context& ctx, std::string_view userID) const;

  Result<model::Playlist> CreatePlaylist(const Context& ctx, std::string_view userID, std::string_view name,
                                         bool isPublic) const;
  // The user's own live playlists, newest first.
  Result<std::vector<model::Playlist>> ListPlaylists(const Context& ctx, std::string_view userID) const;
  // The live playlist alone; ErrPlaylistNotFound when there is none.
  Result<model::Playlist> FindPlaylist(const Context& ctx, std::string_view playlistID) const;
  Result<PlaylistDetail> GetPlaylist(const Context& ctx, std::string_view playlistID) const;
  // Appends at position count + 1; the same record may be added again. The record is not checked.
  Status AddToPlaylist(const Context& ctx, std::string_view playlistID, std::string_view mediaID) const;
  // Removes every item of the record; the other items keep their positions.
  Status RemoveFromPlaylist(const Context& ctx, std::string_view playlistID, std::string_view mediaID) const;
  // Removes the items, then the playlist.
  Status DeletePlaylist(const Context& ctx, std::string_view playlistID) const;

 private:
  log::Logger& log_;
  repository::Container& repo_;
};

}  // namespace corvanta::service
