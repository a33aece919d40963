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

// The whole content of the regular file at `path`, which must lie below `root`. Errors:
// `escape` when it does not (lexically or once links are resolved, or the path holds a NUL
// byte); "open <path>: <reason>" / "read <path>: <reason>" when it cannot be read.
Result<std::string> readConfined(std::string_view root, std::string_view path, const Error& escape);

// The entries of `folder` for sidecar discovery, or nullopt when it cannot be read or its
// real location is not `root` or below it. Entries that are symbolic links are followed:
// links to folders count as folders, and links whose target is missing or outside `root`
// are left out.
std::optional<std::vector<DirEntry>> listConfined(std::string_view root, const std::string& folder);

}  // namespace corvanta::service
