/*
 * Stores watch history, favourites and playlists per user. Where the right write depends on what
 * is already stored, the method reads first and then writes through the same transaction executor,
 * so both steps see one state. Media lists are not joined in code: a subquery over the favourite
 * or playlist rows selects the media, and the usual live-row filter applies to the result.
 */
#include "repository/playback_repositories.h"

#include "repository/record_store.h"

namespace corvanta::repository {

using model::Favorite;
using model::Media;
using model::PlaybackHistory;
using model::Playlist;
using model::PlaylistItem;

namespace {

Where userAndMedia(std::string_view userID, std::string_view mediaID) {
  return {"`user_id` = ? AND `media_id` = ?", {userID, mediaID}};
}

// Live media whose id is the `media_id` of the live rows of `table` matching `cond`; one
// statement whatever the number of rows, so no parameter limit applies.
template <class Rec>
Where mediaReferencedBy(std::string_view cond, database::Params params) {
  // Rec must have the columns `media_id` and `deleted_at`. The table name comes from the model's
  // description and the values stay parameters. For favourites the text ends in "WHERE `user_id` =
  // ? AND `deleted_at` IS NULL)"; that last test covers the referring rows only, while listWhere
  // filters the media. cond must not hold a bare OR, as the added AND binds tighter.
  const std::string& table = model::describe<Rec>().table.table;
  return {"`id` IN (SELECT `media_id` FROM `" + table + "` WHERE " + std::string(cond) +
              " AND `deleted_at` IS NULL)",
          std::move(params)};
}

Where itemsOf(std::string_view playlistID) { return {"`playlist_id` = ?", {playlistID}}; }

}  // namespace

Status HistoryRepository::Upsert(const Context& ctx, PlaybackHistory& history) const {
  return database::inTransaction(db(), ctx, [&](database::Executor& tx) -> Status {
    // Only a live row counts as existing, so a soft-deleted one leads to an insert.
    auto found = findFirst<PlaybackHistory>(tx, ctx, userAndMedia(history.UserID, history.MediaID));
    if (!found) return fail(found.error());
    if (!*found) return insertRecord(tx, ctx, history);
    // saveRecord writes the whole record, so the changes go onto a copy of the stored row. Saving
    // the caller's record directly would overwrite the stored identifier and the other fields with
    // whatever it carries.
    PlaybackHistory row = std::move(**found);
    row.PositionMs = history.PositionMs;
    row.DurationMs = history.DurationMs;
    row.WatchedAt = history.WatchedAt;
    row.Completed = history.Completed;
    if (auto saved = saveRecord(tx, ctx, row); !saved) return saved;
    // The caller's record is replaced only after the save succeeded; on an earlier error it keeps
    // its own values.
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
  // Stays false when the lookup fails and when a favourite is removed, so the flag means something
  // only together with the status.
  bool added = false;
  auto st = database::inTransaction(db(), ctx, [&](database::Executor& tx) -> Status {
    auto found = findFirst<Favorite>(tx, ctx, userAndMedia(userID, mediaID));
    if (!found) return fail(found.error());
    // The purge goes by the identifier of the row just found. Its error is returned with the flag
    // still false, although the favourite may then still exist.
    if (*found) return asStatus(purgeWhere<Favorite>(tx, ctx, {"`id` = ?", {(*found)->ID}}));
    Favorite fav;
    fav.UserID = userID;
    fav.MediaID = mediaID;
    // Set before the insert, so the result tells which direction was attempted even if the insert
    // fails.
    added = true;
    return insertRecord(tx, ctx, fav);
  });
  return {added, st};
}

Result<std::vector<Favorite>> FavoriteRepository::ListByUser(const Context& ctx, std::string_view userID) const {
  return listWhere<Favorite>(db(), ctx, {"`user_id` = ?", {userID}});
}

// The order follows the creation time of the media record, not the moment it was made a favourite.
Result<std::vector<Media>> FavoriteRepository::ListMedia(const Context& ctx, std::string_view userID) const {
  return listWhere<Media>(db(), ctx, mediaReferencedBy<Favorite>("`user_id` = ?", {userID}),
                          {.orderBy = "`created_at` DESC"});
}

Status PlaylistRepository::Create(const Context& ctx, Playlist& playlist) const {
  return insertRecord(db(), ctx, playlist);
}

Result<std::vector<Playlist>> PlaylistRepository::ListByUser(const Context& ctx, std::string_view userID) const {
  return listWhere<Playlist>(db(), ctx, {"`user_id` = ?", {userID}}, {.orderBy = "`created_at` DESC"});
}

Result<std::optional<Playlist>> PlaylistRepository::FindByID(const Context& ctx, std::string_view id) const {
  return findFirst<Playlist>(db(), ctx, {"`id` = ?", {id}});
}

Result<std::vector<PlaylistItem>> PlaylistRepository::ListItems(const Context& ctx,
                                                                std::string_view playlistID) const {
  return listWhere<PlaylistItem>(db(), ctx, itemsOf(playlistID), {.orderBy = "`position` ASC"});
}

// IN tests membership, so a record added to the playlist twice appears once and the item positions
// play no part. A caller that needs playlist order has to match these records to ListItems by
// media identifier.
Result<std::vector<Media>> PlaylistRepository::ListItemMedia(const Context& ctx, std::string_view playlistID) const {
  return listWhere<Media>(db(), ctx, mediaReferencedBy<PlaylistItem>("`playlist_id` = ?", {playlistID}));
}

Status PlaylistRepository::AddItem(const Context& ctx, std::string_view playlistID, std::string_view mediaID) const {
  return database::inTransaction(db(), ctx, [&](database::Executor& tx) -> Status {
    // The count has to run on tx, not on db(), to belong to the same transaction as the insert
    // below.
    auto count = countWhere<PlaylistItem>(tx, ctx, itemsOf(playlistID));
    if (!count) return fail(count.error());
    PlaylistItem item;
    item.PlaylistID = playlistID;
    item.MediaID = mediaID;
    // Positions start at 1: an empty playlist gives 0 + 1 = 1, and one with three items gives 4.
    item.Position = int(*count + 1);
    return insertRecord(tx, ctx, item);
  });
}

// Both identifiers must match, so the same media in other playlists is untouched.
Status PlaylistRepository::RemoveItem(const Context& ctx, std::string_view playlistID,
                                      std::string_view mediaID) const {
  return asStatus(deleteWhere<PlaylistItem>(db(), ctx, {"`playlist_id` = ? AND `media_id` = ?", {playlistID, mediaID}}));
}

Status PlaylistRepository::Delete(const Context& ctx, std::string_view playlistID) const {
  return database::inTransaction(db(), ctx, [&](database::Executor& tx) -> Status {
    // Items go first, and an error here returns before the playlist row is touched. A playlist
    // without items passes this step and is still deleted.
    if (auto st = asStatus(deleteWhere<PlaylistItem>(tx, ctx, itemsOf(playlistID))); !st) return st;
    return asStatus(deleteWhere<Playlist>(tx, ctx, {"`id` = ?", {playlistID}}));
  });
}

}  // namespace corvanta::repository
