#include "platform/fs/dir_stream.h"

#include <fcntl.h>

#include "platform/unique_fd.h"

namespace corvanta::fs {

DirStream listingOf(int fd) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return nullptr;
  DirStream dir(::fdopendir(copy.get()));
  if (dir) copy.release();  // closedir closes it from now on
  return dir;
}

}  // namespace corvanta::fs
