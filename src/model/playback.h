#pragma once
// Per-user playback records: watch progress, favourites, playlists and their items.
// Plain data.
#include <cstdint>
#include <string>

#include "model/base.h"
#include "model/entity.h"

namespace corvanta::model {

struct PlaybackHistory : Base {
  std::string UserID;
  std::string MediaID;
  int64_t PositionMs = 0;
  int64_t DurationMs = 0;
  Time WatchedAt;
  bool Completed = false;
};

// One row per (user, media) pair; the pair's unique index also covers soft-deleted rows.
struct Favorite : Base {
  std::string UserID;
  std::string MediaID;
};

struct Playlist : Base {
  std::string UserID;
  std::string Name;
  bool IsPublic = false;
};

struct PlaylistItem : Base {
  std::string PlaylistID;
  std::string MediaID;
  int Position = 0;  // counted from 1
};

template <>
const Entity<PlaybackHistory>& describe<PlaybackHistory>();
template <>
const Entity<Favorite>& describe<Favorite>();
template <>
const Entity<Playlist>& describe<Playlist>();
template <>
const Entity<PlaylistItem>& describe<PlaylistItem>();

}  // namespace corvanta::model
