#pragma once
// MediaRepository: media records by path (the scanner's upsert), by library page, by season,
// by text search, the recycle bin (soft delete, restore, purge), the single-column writes of
// the media routes, and the upkeep the operations and the scraper do on them (duplicate marks,
// moved paths, scrape results, the recycle-bin purge by age, usage sums). Stateless; thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/media.h"
#include "model/media_probe.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/time.h"
#include "repository/repository_base.h"

namespace corvanta::repository {

struct MediaPage {
  std::vector<model::Media> Items;
  int64_t Total = 0;  // every live media of the library, whatever the page
};

// A filtered, sorted page of live media (the Emby item lists).
struct MediaFilter {
  std::string LibraryID;  // empty: every library
  std::string TitleLike;  // empty: any title; else the title contains it
  // Set: only episodes (a season or episode number above 0), or only films.
  std::optional<bool> Episodes;
  // ORDER BY text; built by the caller from fixed column names only, never from input.
  std::string OrderBy = "`created_at` DESC";
  int64_t Offset = 0;
  int64_t Limit = -1;
};

// One file of a scan to store: its record, and the fresh probe result to keep for the next
// scan (none when the result was reused or the probe failed). Stored: the record's outcome.
struct ScannedFile {
  model::Media Media;
  std::optional<model::MediaProbe> Probe;
  Status Stored = ok();
};

// Sums over live records.
struct MediaUsage {
  int64_t Count = 0;
  int64_t Bytes = 0;
  int64_t Seconds = 0;
};

// Live records of one container format; "unknown" when the record names none.
struct ContainerUsage {
  std::string Container;
  int64_t Count = 0;
  int64_t Bytes = 0;
};

// What a provider match writes over a record; the identifiers only when greater than 0.
struct MatchedMetadata {
  std::string Title, Overview, PosterURL, BackdropURL;
  float Rating = 0;
  int Year = 0;
  int64_t TMDbID = 0, BangumiID = 0;
};

class MediaRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;

  // Inserts by path, or writes the record's non-zero fields over the stored row; afterwards
  // media holds the stored row. A soft-deleted row keeps its path: the insert then fails
  // with the path's uniqueness error.
  Status Upsert(const Context& ctx, model::Media& media) const;
  // Upsert of every file's record (and Save of its probe result) in one transaction, so a scan
  // pays one commit per batch rather than per file; a known row costs one statement, and the
  // records are not reloaded afterwards. A record that fails (a path held by a row
  // in the recycle bin) fails alone; a transaction that cannot commit fails every record.
  // A probe result that cannot be saved is dropped: the file is probed again next time.
  Status UpsertScanned(const Context& ctx, std::vector<ScannedFile>& files) const;
  Result<std::optional<model::Media>> FindByID(const Context& ctx, std::string_view id) const;
  // Newest first; offset applies when > 0, limit < 0 means no limit, limit 0 gives no rows.
  Result<MediaPage> ListByLibrary(const Context& ctx, std::string_view libraryID, int64_t offset, int64_t limit) const;
  // The same over every library when libraryID is empty.
  Result<MediaPage> ListAll(const Context& ctx, std::string_view libraryID, int64_t offset, int64_t limit) const;
  // Newest first; a non-empty query matches title or original_name with LIKE "%query%".
  Result<std::vector<model::Media>> Search(const Context& ctx, std::string_view query, int64_t limit) const;
  // The library's live records, season ascending, then episode ascending.
  Result<std::vector<model::Media>> ListBySeason(const Context& ctx, std::string_view libraryID) const;
  Result<MediaPage> ListFiltered(const Context& ctx, const MediaFilter& filter) const;
  Status DeleteByLibrary(const Context& ctx, std::string_view libraryID) const;

  // Inserts a new record (identifier, times and defaults filled in place).
  Status Insert(const Context& ctx, model::Media& media) const;
  // To the recycle bin: sets deleted_at on the live row; no row is not an error.
  Status SoftDelete(const Context& ctx, std::string_view id) const;
  // Clears deleted_at on the row, deleted or not.
  Status Restore(const Context& ctx, std::string_view id) const;
  // Rows in the recycle bin, most recently deleted first.
  Result<std::vector<model::Media>> ListDeleted(const Context& ctx, int64_t limit) const;
  // Removes the row for good, deleted or not.
  Status Purge(const Context& ctx, std::string_view id) const;
  // Sets strm_url on the live row (empty clears it).
  Status SetSTRMURL(const Context& ctx, std::string_view id, const std::string& url) const;
  // Writes a probe's duration, resolution and codecs (zeros and empties too) on the live row,
  // and its container when it names one.
  Status SetProbed(const Context& ctx, std::string_view id, const model::MediaProbe& probed) const;

  // Upkeep (media_upkeep.cpp). An empty libraryID means every library.
  // Live records in storage order.
  Result<std::vector<model::Media>> ListInLibrary(const Context& ctx, std::string_view libraryID) const;
  // Live records still waiting for metadata ("pending"), storage order.
  Result<std::vector<model::Media>> ListPendingScrape(const Context& ctx, std::string_view libraryID) const;
  // Identifiers of the matched records, soft-deleted ones included.
  Result<std::vector<std::string>> ListMatchedIDs(const Context& ctx, std::string_view libraryID) const;
  Status SetFileHash(const Context& ctx, std::string_view id, std::string_view hash) const;
  Status MarkDuplicate(const Context& ctx, std::string_view id, std::string_view primaryID) const;
  // Clears every duplicate mark; the number of records cleared.
  Result<int64_t> UnmarkDuplicates(const Context& ctx, std::string_view libraryID) const;
  Status SetPath(const Context& ctx, std::string_view id, std::string_view path) const;
  Status SetScrapeStatus(const Context& ctx, std::string_view id, std::string_view status) const;
  // Writes the match (empty texts and a zero year too) and marks the record "matched".
  Status StoreMatch(const Context& ctx, std::string_view id, const MatchedMetadata& match) const;
  // Removes for good the records deleted before cutoff; the number removed.
  Result<int64_t> PurgeDeletedBefore(const Context& ctx, Time cutoff) const;
  Result<MediaUsage> Usage(const Context& ctx, std::string_view libraryID) const;
  // One entry per stored container value.
  Result<std::vector<ContainerUsage>> UsageByContainer(const Context& ctx) const;
};

}  // namespace corvanta::repository
