/*
 * Describes the four tables of playback data, each through a static built on the first call. Rows
 * refer to users, media and playlists by plain indexed identifiers.
 */
#include "model/playback.h"

namespace corvanta::model {

// The two indexes are separate and not unique, so the table itself allows several history rows for
// one user and medium.
template <>
const Entity<PlaybackHistory>& describe<PlaybackHistory>() {
  // clang-format off
  static const Entity<PlaybackHistory> e = EntityBuilder<PlaybackHistory>("PlaybackHistory")
      .base()
      .field("UserID", &PlaybackHistory::UserID).notNull().index()
      .field("MediaID", &PlaybackHistory::MediaID).notNull().index()
      .field("PositionMs", &PlaybackHistory::PositionMs)
      .field("DurationMs", &PlaybackHistory::DurationMs)
      .field("WatchedAt", &PlaybackHistory::WatchedAt)
      .field("Completed", &PlaybackHistory::Completed)
      .build();
  // clang-format on
  return e;
}

// Giving both columns the same index name makes one unique index over the pair: user A may have
// media 1 and 2, but a second row for A and 1 is refused.
template <>
const Entity<Favorite>& describe<Favorite>() {
  // clang-format off
  static const Entity<Favorite> e = EntityBuilder<Favorite>("Favorite")
      .base()
      .field("UserID", &Favorite::UserID).notNull().index().uniqueIndex("uniq_user_media")
      .field("MediaID", &Favorite::MediaID).notNull().index().uniqueIndex("uniq_user_media")
      .build();
  // clang-format on
  return e;
}

template <>
const Entity<Playlist>& describe<Playlist>() {
  // clang-format off
  static const Entity<Playlist> e = EntityBuilder<Playlist>("Playlist")
      .base()
      .field("UserID", &Playlist::UserID).notNull().index()
      .field("Name", &Playlist::Name).notNull()
      .field("IsPublic", &Playlist::IsPublic).defaults(false)
      .build();
  // clang-format on
  return e;
}

// Position carries no unique index, so the table does not stop two items of a playlist from
// sharing a number.
template <>
const Entity<PlaylistItem>& describe<PlaylistItem>() {
  // clang-format off
  static const Entity<PlaylistItem> e = EntityBuilder<PlaylistItem>("PlaylistItem")
      .base()
      .field("PlaylistID", &PlaylistItem::PlaylistID).notNull().index()
      .field("MediaID", &PlaylistItem::MediaID).notNull().index()
      .field("Position", &PlaylistItem::Position)
      .build();
  // clang-format on
  return e;
}

}  // namespace corvanta::model
