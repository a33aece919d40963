#pragma once
// NFOService writes the scraped metadata of a media record next to its video file as an NFO
// file, the small XML sidecar other media-centre programs read: one record, or every matched
// record of a library. Nothing is read back from NFO files.
//
// Owned by the service container; stateless, so any thread may export at once (two exports of
// one record write the same content).
#include <cstdint>
#include <string>

#include "model/media.h"
#include "platform/context.h"
#include "platform/error.h"

namespace corvanta::log {
class Logger;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

class NFOService {
 public:
  NFOService(log::Logger& log, repository::Container& repo);

  // The path written. Errors: the lookup's, "media not found", "media has empty path", the
  // file system's.
  Result<std::string> ExportOne(const Context& ctx, const std::string& mediaID) const;
  // Exports every "matched" record of the library (empty: of every library); the number of
  // files written. Only a failure to read the list is an error.
  Result<int64_t> ExportLibrary(const Context& ctx, const std::string& libraryID) const;

 private:
  log::Logger& log_;
  repository::Container& repo_;
};

// The video path with its extension replaced by ".nfo" (appended when it has none).
std::string nfoPath(const std::string& videoPath);
// The whole NFO document of a record, declaration and final line feed included.
std::string movieNFO(const model::Media& m);
// Text content escaped for XML; characters XML does not allow become U+FFFD.
std::string escapeXMLText(std::string_view text);

}  // namespace corvanta::service
