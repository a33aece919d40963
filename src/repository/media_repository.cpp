/*
 * Turns each media request into a Where, SQL text plus the parameters bound to its placeholders,
 * and runs it through the record-store templates. Those templates see live rows unless the Where
 * asks for deleted ones too, which is what the recycle-bin methods rely on. Paged reads use one
 * Where twice, first to count and then to fetch, so the total and the items follow the same
 * condition. Writes to existing rows either match a path, for scanned files, or an id, for changes
 * to a known record.
 */
#include "repository/media_repository.h"

#include "database/sql_text.h"
#include "repository/record_store.h"

namespace corvanta::repository {

using model::Media;

namespace {
Where byID(std::string_view id) { return {"`id` = ?", {id}}; }
}  // namespace

Status MediaRepository::Upsert(const Context& ctx, Media& media) const {
  return assignUpsert(db(), ctx, media, {"`path` = ?", {media.Path}});
}

Status MediaRepository::UpsertScanned(const Context& ctx, std::vector<ScannedFile>& files) const {
  // The callback returns ok whatever happens to single records, so one failed file does not undo
  // the others in the batch. Each record's own outcome is left in its Stored field.
  auto done = db().transaction(ctx, [&](database::Tx& tx) -> Status {
    for (auto& f : files) {
      f.Stored = assignOrInsert(tx, ctx, f.Media, {"`path` = ?", {f.Media.Path}});
      // A probe result is saved only once its media record is stored. Its own failure is ignored
      // on purpose, since the cost is just another probe later.
      if (f.Stored && f.Probe) (void)saveRecord(tx, ctx, *f.Probe);
    }
    return ok();
  });
  // When the transaction itself fails, the successes noted inside the loop no longer hold, so
  // every Stored is overwritten with the transaction's error.
  if (!done)
    for (auto& f : files) f.Stored = fail(done.error());
  return done;
}

Result<std::optional<Media>> MediaRepository::FindByID(const Context& ctx, std::string_view id) const {
  return findFirst<Media>(db(), ctx, byID(id));
}

namespace {

// Total ignores offset and limit: with 45 matching rows, offset 40 and limit 20, the page holds 5
// items and Total is 45.
Result<MediaPage> newestPage(database::Db& db, const Context& ctx, const Where& w, int64_t offset, int64_t limit) {
  auto total = countWhere<Media>(db, ctx, w);
  if (!total) return fail(total.error());
  auto items = listWhere<Media>(db, ctx, w, {.orderBy = "`created_at` DESC", .limit = limit, .offset = offset});
  if (!items) return fail(items.error());
  return MediaPage{std::move(*items), *total};
}

}  // namespace

Result<MediaPage> MediaRepository::ListByLibrary(const Context& ctx, std::string_view libraryID, int64_t offset,
                                                 int64_t limit) const {
  return newestPage(db(), ctx, {"`library_id` = ?", {libraryID}}, offset, limit);
}

Result<MediaPage> MediaRepository::ListAll(const Context& ctx, std::string_view libraryID, int64_t offset,
                                           int64_t limit) const {
  if (!libraryID.empty()) return ListByLibrary(ctx, libraryID, offset, limit);
  return newestPage(db(), ctx, {}, offset, limit);
}

// An empty query leaves the condition empty, so the call returns the newest live records up to the
// limit.
Result<std::vector<Media>> MediaRepository::Search(const Context& ctx, std::string_view query, int64_t limit) const {
  Where w;
  if (!query.empty()) {
    std::string pattern = database::concat({"%", query, "%"});
    // The pattern is listed twice because each of the two placeholders takes its own parameter.
    w = {"`title` LIKE ? OR `original_name` LIKE ?", {pattern, pattern}};
  }
  return listWhere<Media>(db(), ctx, w, {.orderBy = "`created_at` DESC", .limit = limit});
}

Result<std::vector<Media>> MediaRepository::ListBySeason(const Context& ctx, std::string_view libraryID) const {
  return listWhere<Media>(db(), ctx, {"`library_id` = ?", {libraryID}},
                          {.orderBy = "`season_num` ASC, `episode_num` ASC"});
}

namespace {

// The text as a LIKE pattern that matches it literally anywhere (escape character "\").
std::string containsPattern(std::string_view text) {
  std::string out = "%";
  for (char ch : text) {
    // The backslash must be escaped as well, or one in the text would be read as the escape
    // character. For example 50%_a becomes %50\%\_a%, where only the outer percent signs act as
    // wildcards. Multi-byte UTF-8 characters pass through unchanged, as none of their bytes equals
    // these ASCII characters.
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "%";
}

}  // namespace

Result<MediaPage> MediaRepository::ListFiltered(const Context& ctx, const MediaFilter& filter) const {
  // Each clause with a placeholder pushes its parameter in the same step, which keeps the
  // parameters in placeholder order. A new filter must do the same.
  std::vector<std::string> clauses;
  Where w;
  if (!filter.LibraryID.empty()) {
    clauses.push_back("`library_id` = ?");
    w.params.emplace_back(filter.LibraryID);
  }
  if (!filter.TitleLike.empty()) {
    // SQLite's LIKE has no escape character by default, so the ESCAPE part is what gives
    // containsPattern's backslashes their meaning.
    clauses.push_back("`title` LIKE ? ESCAPE '\\'");
    w.params.emplace_back(containsPattern(filter.TitleLike));
  }
  // Three cases: unset adds no clause, true keeps episodes, false keeps films. Season 0 with
  // episode 3 counts as an episode. The OR needs its parentheses because AND binds tighter:
  // without them a row with an episode number would match whatever its library or title.
  if (filter.Episodes)
    clauses.push_back(*filter.Episodes ? "(`season_num` > 0 OR `episode_num` > 0)"
                                       : "`season_num` <= 0 AND `episode_num` <= 0");
  // With a library and a title set, this gives "`library_id` = ? AND `title` LIKE ? ESCAPE '\'";
  // with no filter the text stays empty and every live record matches.
  for (const auto& clause : clauses) w.sql += (w.sql.empty() ? "" : " AND ") + clause;
  auto total = countWhere<Media>(db(), ctx, w);
  if (!total) return fail(total.error());
  auto items = listWhere<Media>(db(), ctx, w, {.orderBy = filter.OrderBy, .limit = filter.Limit, .offset = filter.Offset});
  if (!items) return fail(items.error());
  return MediaPage{std::move(*items), *total};
}

Status MediaRepository::DeleteByLibrary(const Context& ctx, std::string_view libraryID) const {
  return asStatus(deleteWhere<Media>(db(), ctx, {"`library_id` = ?", {libraryID}}));
}

Status MediaRepository::Insert(const Context& ctx, Media& media) const { return insertRecord(db(), ctx, media); }

Status MediaRepository::SoftDelete(const Context& ctx, std::string_view id) const {
  return asStatus(deleteWhere<Media>(db(), ctx, byID(id)));
}

Status MediaRepository::Restore(const Context& ctx, std::string_view id) const {
  Where any = byID(id);
  // Updates match live rows by default, so without this flag the row in the recycle bin would not
  // be found.
  any.withDeleted = true;
  return asStatus(updateColumns<Media>(db(), ctx, any, {{"deleted_at", database::Value()}}));
}

Result<std::vector<Media>> MediaRepository::ListDeleted(const Context& ctx, int64_t limit) const {
  // The third value sets withDeleted. Without it the live-row condition would contradict this one
  // and the list would always be empty.
  return listWhere<Media>(db(), ctx, {"`deleted_at` IS NOT NULL", {}, true},
                          {.orderBy = "`deleted_at` DESC", .limit = limit});
}

Status MediaRepository::Purge(const Context& ctx, std::string_view id) const {
  return asStatus(purgeWhere<Media>(db(), ctx, byID(id)));
}

Status MediaRepository::SetSTRMURL(const Context& ctx, std::string_view id, const std::string& url) const {
  return asStatus(updateColumns<Media>(db(), ctx, byID(id), {{"strm_url", url}}));
}

// Columns are named one by one, so zeros and empty texts are written here, whereas Upsert skips
// zero fields.
Status MediaRepository::SetProbed(const Context& ctx, std::string_view id, const model::MediaProbe& probed) const {
  Assignments sets{{"duration_sec", probed.DurationSec},
                   {"width", probed.Width},
                   {"height", probed.Height},
                   {"video_codec", probed.VideoCodec},
                   {"audio_codec", probed.AudioCodec}};
  if (!probed.Container.empty()) sets.emplace_back("container", probed.Container);
  return asStatus(updateColumns<Media>(db(), ctx, byID(id), std::move(sets)));
}

}  // namespace corvanta::repository
