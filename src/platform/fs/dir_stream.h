#pragma once
// A directory listing (DIR*), closed when its holder goes.
#include <dirent.h>

#include <memory>

namespace corvanta::fs {

struct CloseDir {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, CloseDir>;

// Lists the folder open as `fd` through a duplicate of it, so fd stays open and usable for
// openat/fstatat after the listing is closed. Null on failure, with errno set.
DirStream listingOf(int fd);

}  // namespace corvanta::fs
