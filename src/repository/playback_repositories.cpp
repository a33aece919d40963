#include "repository/playback_repositories.h"

#include "repository/record_store.h"

namespace corvanta::repository {

using model::Favorite;
using model::PlaybackHistory;
using model::Playlist;

namespace {

Where userAndMedia(std::string_view userID, std::string_view mediaID) {
  return {"`user_id` = ? AND `media_id` = ?", {userID, mediaID}};
}

}  // namespace

Status HistoryRepository::Upsert(const Context& ctx, PlaybackHistory& history) const {
  return database::inTransaction(db(), ctx, [&](database::Executor& tx) -> Status {
    auto found = findFirst<PlaybackHistory>(tx, ctx, userAndMedia(history.UserID, history.MediaID));
    if (!found) return fail(found.error());
    if (!*found) return insertRecord(tx, ctx, history);
    PlaybackHistory row = std::move(**found);
    row.PositionMs = history.PositionMs;
    row.DurationMs = history.DurationMs;
    row.WatchedAt = history.WatchedAt;
    row.Completed = history.Completed;
    if (auto saved = saveRecord(tx, ctx, row); !saved) return saved;
    history = std::move(row);
    return ok();
  });
}

Result<std::vector<PlaybackHistory>> HistoryRepository::ListByUser(const Context& ctx, std::string_view userID,
                                                                   int64_t limit) const {
  return listWhere<PlaybackHistory>(db(), ctx, {"`user_id` = ?", {userID}},
                                    {.orderBy = "`watched_at` DESC", .limit = limit});
}

std::pair<bool, Status> FavoriteRepository::Toggle(const Context& ctx, std::string_view userID,
                                                   std::string_view mediaID) const {
  bool added = false;
  auto st = database::inTransaction(db(), ctx, [&](database::Executor& tx) -> Status {
    auto found = findFirst<Favorite>(tx, ctx, userAndMedia(userID, mediaID));
    if (!found) return fail(found.error());
    if (*found) return asStatus(purgeWhere<Favorite>(tx, ctx, {"`id` = ?", {(*found)->ID}}));
    Favorite fav;
    fav.UserID = userID;
    fav.MediaID = mediaID;
    added = true;
    return insertRecord(tx, ctx, fav);
  });
  return {added, st};
}

Result<std::vector<Favorite>> FavoriteRepository::ListByUser(const Context& ctx, std::string_view userID) const {
  return listWhere<Favorite>(db(), ctx, {"`user_id` = ?", {userID}});
}

Status PlaylistRepository::Create(const Context& ctx, Playlist& playlist) const {
  return insertRecord(db(), ctx, playlist);
}

Result<std::vector<Playlist>> PlaylistRepository::ListByUser(const Context& ctx, std::string_view userID) const {
  return listWhere<Playlist>(db(), ctx, {"`user_id` = ?", {userID}}, {.orderBy = "`created_at` DESC"});
}

}  // namespace corvanta::repository
