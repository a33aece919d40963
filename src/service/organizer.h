#pragma once
// OrganizerService: moves a media file to a tidy place inside its library, named after the
// record's title ("Title (Year)/Title (Year).ext" for films, "Title/Season NN/Title - SNNENN.ext"
// for tv and anime), and points the record at the new path. Only the media file moves. An
// existing file is never replaced: the existence check and the move are one step, and a move
// across file systems becomes visible under the target name only once the copy is complete.
//
// Owned by the service container; stateless, so any thread may call it. Runs inside the
// caller's request, one record at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "model/library.h"
#include "model/media.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"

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

inline const Error ErrLibraryNotFound = Error::named("library not found");

struct OrganizeResult {
  int64_t Organized = 0;
  int64_t Skipped = 0;
  std::vector<std::string> Errors;  // "<title>: <error>"; left out of the JSON when empty
};
json::Json toJson(const OrganizeResult& r);

// Slashes, backslashes and colons become spaces; * ? " < > | go; the ends are trimmed.
std::string sanitizeFilename(const std::string& text);
// Where the record's file belongs inside the library folder (cleaned).
std::string organizedPath(const model::Library& lib, const model::Media& m);
// Renames without replacing; across file systems copies to a hidden file beside the target,
// renames that into place (still never replacing) and then removes the source.
Status moveFile(const std::string& source, const std::string& target);

class OrganizerService {
 public:
  OrganizerService(const config::Config& cfg, log::Logger& log, repository::Container& repo);

  // The target path. A failed record update after the move is returned as the error: the
  // file is then at the target while the record keeps its old path (nothing is rolled back).
  Result<std::string> OrganizeMedia(const Context& ctx, const std::string& mediaID) const;
  Result<OrganizeResult> OrganizeLibrary(const Context& ctx, const std::string& libraryID) const;

 private:
  log::Logger& log_;
  repository::Container& repo_;
};

}  // namespace corvanta::service
