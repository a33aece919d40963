// MediaRepository's upkeep queries: the writes of the duplicate scan, the organizer and the
// scraper, the recycle-bin purge and the usage sums of the statistics.
#include "repository/media_repository.h"

#include "repository/record_store.h"

namespace corvanta::repository {

using model::Media;

namespace {

Where byID(std::string_view id) { return {"`id` = ?", {id}}; }

// The condition, narrowed to the library unless the identifier is empty.
Where inLibrary(std::string cond, database::Params params, std::string_view libraryID) {
  // The library clause and its parameter both go last, keeping placeholders and parameters in
  // step: "`scrape_status` = ?" with "pending" becomes "`scrape_status` = ? AND `library_id` = ?"
  // with "pending" and the library. A condition containing OR must come in parentheses, because
  // the added AND binds tighter.
  if (!libraryID.empty()) {
    cond = cond.empty() ? "`library_id` = ?" : cond + " AND `library_id` = ?";
    params.emplace_back(libraryID);
  }
  return {std::move(cond), std::move(params)};
}

}  // namespace

// With an empty libraryID the condition is empty too, and listWhere's own live-row filter is the
// only one left.
Result<std::vector<Media>> MediaRepository::ListInLibrary(const Context& ctx, std::string_view libraryID) const {
  return listWhere<Media>(db(), ctx, inLibrary({}, {}, libraryID));
}

Result<std::vector<Media>> MediaRepository::ListPendingScrape(const Context& ctx, std::string_view libraryID) const {
  return listWhere<Media>(db(), ctx, inLibrary("`scrape_status` = ?", {"pending"}, libraryID));
}

Result<std::vector<std::string>> MediaRepository::ListMatchedIDs(const Context& ctx,
                                                                 std::string_view libraryID) const {
  // This query is written out by hand, so no live-row filter is added and soft-deleted records are
  // included. The condition is never empty here, which the bare WHERE in the text depends on.
  Where w = inLibrary("`scrape_status` = ?", {"matched"}, libraryID);
  std::vector<std::string> ids;
  auto st = db().query(ctx, "SELECT `id` FROM `media` WHERE " + w.sql, w.params,
                       [&](const database::Row& row) { ids.push_back(row.value(0).asText()); });
  if (!st) return fail(st.error());
  return ids;
}

Status MediaRepository::SetFileHash(const Context& ctx, std::string_view id, std::string_view hash) const {
  return asStatus(updateColumns<Media>(db(), ctx, byID(id), {{"file_hash", hash}}));
}

// Both columns change in one statement, so a record is not left flagged without the identifier of
// its primary.
Status MediaRepository::MarkDuplicate(const Context& ctx, std::string_view id, std::string_view primaryID) const {
  return asStatus(updateColumns<Media>(db(), ctx, byID(id), {{"is_duplicate", true}, {"duplicate_of", primaryID}}));
}

// Matching only marked rows makes the returned number the count of marks cleared rather than of
// records in the library. The reference is reset to an empty text, not to NULL.
Result<int64_t> MediaRepository::UnmarkDuplicates(const Context& ctx, std::string_view libraryID) const {
  return updateColumns<Media>(db(), ctx, inLibrary("`is_duplicate` = 1", {}, libraryID),
                              {{"is_duplicate", false}, {"duplicate_of", ""}});
}

// Paths are unique across live and soft-deleted rows, so moving a record to a path that another
// row holds fails with the uniqueness error, even if that row is in the recycle bin.
Status MediaRepository::SetPath(const Context& ctx, std::string_view id, std::string_view path) const {
  return asStatus(updateColumns<Media>(db(), ctx, byID(id), {{"path", path}}));
}

Status MediaRepository::SetScrapeStatus(const Context& ctx, std::string_view id, std::string_view status) const {
  return asStatus(updateColumns<Media>(db(), ctx, byID(id), {{"scrape_status", status}}));
}

// The texts, rating and year replace the stored values unconditionally, and the status changes in
// the same statement, so "matched" is not set without the data of the match.
Status MediaRepository::StoreMatch(const Context& ctx, std::string_view id, const MatchedMetadata& m) const {
  Assignments sets{{"title", m.Title},         {"overview", m.Overview}, {"poster_url", m.PosterURL},
                   {"backdrop_url", m.BackdropURL}, {"rating", m.Rating}, {"year", m.Year},
                   {"scrape_status", "matched"}};
  // Identifiers are added only when positive: a match with TMDbID 0 and BangumiID 12 sets
  // bangumi_id to 12 and leaves the stored tm_db_id as it was.
  if (m.TMDbID > 0) sets.emplace_back("tm_db_id", m.TMDbID);
  if (m.BangumiID > 0) sets.emplace_back("bangumi_id", m.BangumiID);
  return asStatus(updateColumns<Media>(db(), ctx, byID(id), std::move(sets)));
}

// For example 10:00+02:00 is 08:00 UTC and so lies before 09:00+00:00, although as text it would
// sort after it. purgeWhere also reaches live rows, so the condition itself restricts the purge to
// deleted ones. A stored time that julianday cannot read yields NULL, and that row stays.
Result<int64_t> MediaRepository::PurgeDeletedBefore(const Context& ctx, Time cutoff) const {
  // Stored times carry their zone offset, so they are compared as instants, not as text.
  return purgeWhere<Media>(db(), ctx,
                           {"`deleted_at` IS NOT NULL AND julianday(`deleted_at`) < julianday(?)", {cutoff}});
}

Result<MediaUsage> MediaRepository::Usage(const Context& ctx, std::string_view libraryID) const {
  // The hand-written query below gets no automatic live-row filter, so the condition states it.
  Where w = inLibrary("`deleted_at` IS NULL", {}, libraryID);
  MediaUsage u;
  // An aggregate without GROUP BY gives exactly one row, so the callback fills u once. SUM over no
  // rows is NULL, which COALESCE turns into 0; COUNT is already 0 then.
  auto st = db().query(ctx,
                       "SELECT COUNT(*), COALESCE(SUM(`size_bytes`),0), COALESCE(SUM(`duration_sec`),0) "
                       "FROM `media` WHERE " + w.sql,
                       w.params, [&](const database::Row& row) {
                         u.Count = row.int64(0);
                         u.Bytes = row.int64(1);
                         u.Seconds = row.int64(2);
                       });
  if (!st) return fail(st.error());
  return u;
}

// Rows are grouped by the stored value, not by the label shown. NULL and empty containers are
// therefore separate groups, and both are reported as "unknown", so callers should not treat the
// name as a unique key.
Result<std::vector<ContainerUsage>> MediaRepository::UsageByContainer(const Context& ctx) const {
  std::vector<ContainerUsage> out;
  auto st = db().query(ctx,
                       "SELECT COALESCE(NULLIF(`container`,''),'unknown'), COUNT(*), COALESCE(SUM(`size_bytes`),0) "
                       "FROM `media` WHERE `deleted_at` IS NULL GROUP BY `container`",
                       {}, [&](const database::Row& row) { out.push_back({row.text(0), row.int64(1), row.int64(2)}); });
  if (!st) return fail(st.error());
  return out;
}

}  // namespace corvanta::repository
