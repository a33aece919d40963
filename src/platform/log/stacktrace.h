#pragma once
// A best-effort text of the calling thread's stack, one frame per line ("function at
// module+offset"), for error entries. Cheap enough for rare entries, not for hot paths.
// Thread-safe.
#include <string>

namespace corvanta::log {

// skip: innermost frames to leave out (the logger's own).
std::string currentStack(int skip);

}  // namespace corvanta::log
