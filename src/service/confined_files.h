#pragma once
// Reading and listing files that must stay below a root folder, for paths that come from
// outside. A path is confined when, made absolute and cleaned, it lies below the root, and
// the file actually opened (symbolic links resolved, read back from the open descriptor so
// a link swapped in between cannot redirect it) lies below the root's real location too.
// Pure functions over the file system; thread-safe.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "service/subtitle_convert.h"

namespace corvanta::service {

// The path made absolute against the working directory and cleaned lexically ("." and ".."
// resolved, repeated and trailing "/" dropped).
std::string absoluteClean(std::string_view path);

// True when `path` (absolute and clean) lies strictly below `root` (absolute and clean).
bool isBelow(std::string_view root, std::string_view path);

// The whole content of the regular file at `path`, which must lie below `root` and hold at
// most maxBytes. Errors: `escape` when it does not lie below (lexically or once links are
// resolved, or the path holds a NUL byte); `tooLarge` when the file is larger (known from
// fstat before anything is read, and checked again while reading); "open <path>: <reason>" /
// "read <path>: <reason>" when it cannot be read.
struct ConfinedRead {
  const Error& escape;
  size_t maxBytes;
  const Error& tooLarge;
};
Result<std::string> readConfined(std::string_view root, std::string_view path, const ConfinedRead& rules);

// The entries of `folder` for sidecar discovery, or nullopt when it cannot be read or its
// real location is not `root` or below it. Entries that are symbolic links are followed:
// links to folders count as folders, and links whose target is missing or outside `root`
// are left out.
std::optional<std::vector<DirEntry>> listConfined(std::string_view root, const std::string& folder);

}  // namespace corvanta::service
