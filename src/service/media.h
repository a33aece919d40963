#pragma once
// MediaService: libraries (create, list, delete) and media records (list, search, get, the
// recycle bin with restore and purge, STRM addresses, season grouping, re-probing one record).
// The recycle bin is the set of media rows whose deleted_at is set; ordinary reads see live
// rows only. Files on disk are never touched.
//
// Owned by the service container. Stateless apart from its collaborators: every operation is
// one or a few calls of the library and media repositories, so any thread may call any method.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/library.h"
#include "model/media.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "service/errors.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

class Prober;

// A STRM address that is neither http:// nor https://.
inline const Error ErrSTRMScheme = Error::named("url must start with http:// or https://", ErrorKind::Invalid);
inline const Error ErrSTRMControl = Error::named("url must not contain control characters", ErrorKind::Invalid);

// Bounds of the listing sizes; a value outside becomes the default.
inline constexpr int64_t kMaxPageSize = 200, kDefaultPageSize = 50;
inline constexpr int64_t kMaxSearchLimit = 200, kDefaultSearchLimit = 50;
inline constexpr int64_t kMaxRecycleLimit = 500, kDefaultRecycleLimit = 100;

struct MediaListing {
  std::vector<model::Media> Items;
  int64_t Total = 0;  // live media of the library, whatever the page
};

// One season of a library: its records ordered by episode number (season 0: no season).
struct SeasonGroup {
  int Season = 0;
  std::vector<model::Media> Episodes;
};
json::Json toJson(const SeasonGroup& g);

// The absolute, lexically cleaned form of a path (relative ones against the working folder).
Result<std::string> absolutePath(const std::string& path);

class MediaService {
 public:
  MediaService(const config::Config& cfg, log::Logger& log, repository::Container& repo);

  // Errors: "name and path required", "invalid path: ...", "path is not an accessible
  // directory: <absolute path>", or the insert's. An empty kind is "movie".
  Result<model::Library> CreateLibrary(const Context& ctx, const std::string& name, const std::string& path,
                                       const std::string& kind) const;
  // Oldest first.
  Result<std::vector<model::Library>> ListLibraries(const Context& ctx) const;
  // Moves the library's live media to the recycle bin, then deletes the library.
  Status DeleteLibrary(const Context& ctx, const std::string& libraryID) const;

  // Newest first; page <= 0 is 1, pageSize outside 1..200 is 50.
  Result<MediaListing> ListMedia(const Context& ctx, const std::string& libraryID, int64_t page,
                                 int64_t pageSize) const;
  // Newest first; an empty query matches every live row; limit outside 1..200 is 50.
  Result<std::vector<model::Media>> SearchMedia(const Context& ctx, const std::string& query, int64_t limit) const;
  Result<std::optional<model::Media>> GetMedia(const Context& ctx, const std::string& mediaID) const;

  // To the recycle bin; an ID that matches nothing is not an error.
  Status SoftDelete(const Context& ctx, const std::string& mediaID) const;
  // Out of the recycle bin (a live row stays live).
  Status RestoreDeleted(const Context& ctx, const std::string& mediaID) const;
  // Most recently deleted first; limit outside 1..500 is 100.
  Result<std::vector<model::Media>> ListRecycleBin(const Context& ctx, int64_t limit) const;
  // Removes the row for good, in the bin or not.
  Status PurgeDeleted(const Context& ctx, const std::string& mediaID) const;

  // The library's live records grouped by season, seasons ascending, episodes ascending.
  Result<std::vector<SeasonGroup>> ListSeasons(const Context& ctx, const std::string& libraryID) const;

  // Stores the address trimmed of white space and returns it. ErrSTRMScheme for another
  // scheme (checked first), ErrSTRMControl for control characters, ErrMediaNotFound when no
  // live row has the ID.
  Result<std::string> SetSTRM(const Context& ctx, const std::string& mediaID, const std::string& url) const;
  // Empties the address; an ID that matches nothing is not an error.
  Status ClearSTRM(const Context& ctx, const std::string& mediaID) const;
  // A new record for a remote stream: path and address are the URL (trimmed, checked as
  // SetSTRM checks it), container "strm".
  Result<model::Media> ImportSTRM(const Context& ctx, const std::string& libraryID, const std::string& title,
                                  const std::string& url) const;

  // Probes the live row's path and stores duration, size and codecs (also zeros), and the
  // container when the probe names one. ErrMediaNotFound when there is no live row; a probe
  // error is returned unchanged and leaves the row as it was.
  Status Reprobe(const Context& ctx, const std::string& mediaID, const Prober* prober) const;

 private:
  log::Logger& log_;
  repository::Container& repo_;
};

}  // namespace corvanta::service
