/*
 * Reads a file to its end in chunks of 8192 bytes, retrying when a signal interrupts a read and
 * returning no partial data on failure.
 */
#include "config/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace corvanta::config {

Result<std::string> readFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail("open " + path.string() + ": " + std::strerror(errno));
  std::string data;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // Only zero means end of file; a short read just continues the loop.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read " + path.string() + ": " + std::strerror(errno));
    }
    data.append(buf, size_t(n));
  }
  return data;
}

}  // namespace corvanta::config
