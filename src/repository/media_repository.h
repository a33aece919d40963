#pragma once
// MediaRepository: media records by path (the scanner's upsert), by library page, by text
// search. Stateless; thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/media.h"
#include "model/media_probe.h"
#include "platform/context.h"
#include "platform/error.h"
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
  Result<MediaPage> ListFiltered(const Context& ctx, const MediaFilter& filter) const;
  Status DeleteByLibrary(const Context& ctx, std::string_view libraryID) const;
};

}  // namespace corvanta::repository
