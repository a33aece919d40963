#pragma once
// File operations that must not lose or half-write data: a rename that never replaces an
// existing file, and a copy that becomes visible under its final name only once complete and
// on disk. Pure functions over the file system; thread-safe.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace corvanta::fs {

// "<op> <path>: <reason>" for the errno value err, the reason in lower case like every other
// error text.
Error osError(std::string_view op, std::string_view path, int err);

// The location the descriptor refers to, read back from the kernel (links resolved as they
// were when it was opened); nullopt when that cannot be read.
std::optional<std::string> openedPath(int fd);

// Renames source to target unless target exists (then "... File exists", nothing moved).
// The errno of a failure is left in errno for callers that tell EXDEV apart.
Status renameNoReplace(const std::string& source, const std::string& target);

// Copies source, streamed, into a new hidden file ".<target name>.XXXXXX" beside target with
// the given mode, flushed to disk; returns its path. Nothing is left behind on failure.
Result<std::string> copyBeside(const std::string& source, const std::string& target, mode_t mode);

// Flushes the folder's entries (a rename inside it) to disk.
Status syncDir(const std::string& dir);

}  // namespace corvanta::fs
