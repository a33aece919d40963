/*
 * Wraps the POSIX calls for moving and copying files so that a failed step is reported instead of
 * leaving a half-written target. copyBeside fills a temporary file in the target's folder and
 * hands back its path; renaming it into place is left to the caller, and syncDir then makes that
 * rename durable. Each failure goes through osError, which takes the errno value as an argument.
 */
#include "platform/fs/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/errno_text.h"

namespace corvanta::fs {

namespace {

constexpr size_t kCopyChunk = 1 << 20;

Status copyAll(int in, int out, const std::string& source, const std::string& dest) {
  std::vector<char> buf(kCopyChunk);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(osError("read", source, errno));
    if (n == 0) return ok();
    // write may take fewer bytes than offered, so the rest of the chunk is offered again from off
    // until all n bytes are out.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf.data() + off, size_t(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(osError("write", dest, errno));
      off += w;
    }
  }
}

}  // namespace

Error osError(std::string_view op, std::string_view path, int err) {
  return Error(std::string(op) + " " + std::string(path) + ": " + errnoText(err));
}

std::optional<std::string> openedPath(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  // readlink cuts a long path without an error, so a result that fills the buffer counts as
  // unreadable.
  if (n <= 0 || size_t(n) >= sizeof buf - 1) return std::nullopt;
  return std::string(buf, size_t(n));
}

Status renameNoReplace(const std::string& source, const std::string& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return ok();
  // Saved because building the message may change errno, and put back so the caller can test it
  // for EXDEV.
  const int err = errno;
  auto e = osError("rename", source + " " + target, err);
  errno = err;
  return fail(e);
}

Result<std::string> copyBeside(const std::string& source, const std::string& target, mode_t mode) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return fail(osError("open", source, errno));
  const std::filesystem::path t(target);
  // For target "/srv/a/b.txt" this gives "/srv/a/.b.txt.XXXXXX"; mkostemp then overwrites the X's
  // in tmp itself, so later messages and the return value carry the real name.
  std::string tmp = (t.parent_path() / std::string(".").append(t.filename().string()).append(".XXXXXX")).string();
  UniqueFd out(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!out.valid()) return fail(osError("create", tmp, errno));
  auto st = copyAll(in.get(), out.get(), source, tmp);
  if (st && ::fchmod(out.get(), mode) != 0) st = fail(osError("chmod", tmp, errno));
  if (st && ::fsync(out.get()) != 0) st = fail(osError("sync", tmp, errno));
  // Closed by hand because close can still report a failed write, which the UniqueFd destructor
  // could not pass on.
  const int closed = ::close(out.release());
  if (st && closed != 0) st = fail(osError("close", tmp, errno));
  if (!st) {
    ::unlink(tmp.c_str());
    return fail(st.error());
  }
  return tmp;
}

Status syncDir(const std::string& dir) {
  UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.valid()) return fail(osError("open", dir, errno));
  if (::fsync(d.get()) != 0) return fail(osError("sync", dir, errno));
  return ok();
}

}  // namespace corvanta::fs
