#pragma once
// Per-user playback repositories: watch history (one live row per user and media),
// favourites (toggled on and off) and playlists. Stateless; thread-safe. Operations of more
// than one statement run in one transaction each.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/media.h"
#include "model/playback.h"
#include "platform/context.h"
#include "platform/error.h"
#include "repository/repository_base.h"

namespace corvanta::repository {

class HistoryRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  // Inserts the pair's row, or copies position, duration, watched time and completed flag
  // onto the existing live row and saves it; history then holds the stored row.
  Status Upsert(const Context& ctx, model::PlaybackHistory& history) const;
  // Most recently watched first.
  Result<std::vector<model::PlaybackHistory>> ListByUser(const Context& ctx, std::string_view userID,
                                                         int64_t limit) const;
};

class FavoriteRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  // The new state (true: now a favourite) and the error of the write. A removed favourite's
  // row is deleted for good so the pair can be inserted again; a failed insert still
  // reports true, with its error.
  std::pair<bool, Status> Toggle(const Context& ctx, std::string_view userID, std::string_view mediaID) const;
  // Storage order.
  Result<std::vector<model::Favorite>> ListByUser(const Context& ctx, std::string_view userID) const;
  // The live records among the user's favourites, newest record first.
  Result<std::vector<model::Media>> ListMedia(const Context& ctx, std::string_view userID) const;
};

class PlaylistRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  Status Create(const Context& ctx, model::Playlist& playlist) const;
  // Newest first.
  Result<std::vector<model::Playlist>> ListByUser(const Context& ctx, std::string_view userID) const;
  Result<std::optional<model::Playlist>> FindByID(const Context& ctx, std::string_view id) const;
  // By position.
  Result<std::vector<model::PlaylistItem>> ListItems(const Context& ctx, std::string_view playlistID) const;
  // The live records the playlist's items point at, each once, in storage order.
  Result<std::vector<model::Media>> ListItemMedia(const Context& ctx, std::string_view playlistID) const;
  // Appends at position count + 1; counting and inserting share one write transaction, so
  // additions at the same time get distinct positions.
  Status AddItem(const Context& ctx, std::string_view playlistID, std::string_view mediaID) const;
  // Every item of the record; the other items keep their positions.
  Status RemoveItem(const Context& ctx, std::string_view playlistID, std::string_view mediaID) const;
  // The items, then the playlist, in one transaction.
  Status Delete(const Context& ctx, std::string_view playlistID) const;
};

}  // namespace corvanta::repository
