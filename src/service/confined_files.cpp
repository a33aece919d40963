#include "service/confined_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "platform/fs/dir_stream.h"
#include "platform/fs/file_ops.h"
#include "platform/unique_fd.h"

namespace corvanta::service {

namespace {

namespace fs = std::filesystem;

// The real location of a path (links resolved), or nullopt when it does not exist.
std::optional<std::string> realLocation(const std::string& path) {
  std::error_code ec;
  auto p = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return p.string();
}

// What the descriptor refers to, read back from the kernel; falls back to resolving the
// path when /proc is not mounted.
std::optional<std::string> openedLocation(int fd, const std::string& path) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n > 0 && size_t(n) < sizeof buf - 1) return std::string(buf, size_t(n));
  return realLocation(path);
}

bool isSameOrBelow(std::string_view root, std::string_view path) { return path == root || isBelow(root, path); }


}  // namespace

std::string absoluteClean(std::string_view path) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(path), ec);
  if (ec) abs = fs::path(path);
  std::string s = abs.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool isBelow(std::string_view root, std::string_view path) {
  if (root == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/';
}

Result<std::string> readConfined(std::string_view root, std::string_view path, const ConfinedRead& rules) {
  const Error& escape = rules.escape;
  // A NUL would cut the name short at open(), after the check has seen the whole of it.
  if (path.find('\0') != std::string_view::npos) return fail(escape);
  const std::string rootAbs = absoluteClean(root);
  const std::string file = absoluteClean(path);
  if (!isBelow(rootAbs, file)) return fail(escape);

  // Non-blocking, so a FIFO planted in the folder cannot hold the worker; no controlling tty.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(corvanta::fs::osError("open", file, errno));

  auto rootReal = realLocation(rootAbs);
  auto opened = openedLocation(fd.get(), file);
  if (!rootReal || !opened || !isBelow(*rootReal, *opened)) return fail(escape);

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(corvanta::fs::osError("read", file, errno));
  if (S_ISDIR(st.st_mode)) return fail(corvanta::fs::osError("read", file, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(Error("read " + file + ": not a regular file"));
  if (uint64_t(st.st_size) > rules.maxBytes) return fail(rules.tooLarge);

  std::string content;
  content.reserve(size_t(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(corvanta::fs::osError("read", file, errno));
    if (n == 0) break;
    // The file may grow after fstat; the limit holds for what is read.
    if (content.size() + size_t(n) > rules.maxBytes) return fail(rules.tooLarge);
    content.append(buf, size_t(n));
  }
  return content;
}

std::optional<std::vector<DirEntry>> listConfined(std::string_view root, const std::string& folder) {
  auto rootReal = realLocation(absoluteClean(root));
  auto folderReal = realLocation(absoluteClean(folder));
  if (!rootReal || !folderReal || !isSameOrBelow(*rootReal, *folderReal)) return std::nullopt;

  corvanta::fs::DirStream dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  std::vector<DirEntry> entries;
  while (dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_LNK) {
      auto target = realLocation(folder + "/" + name);
      if (!target) continue;
      std::error_code ec;
      bool isDir = fs::is_directory(*target, ec);
      // A folder link is never entered, so only file links need to stay inside.
      if (!isDir && !isBelow(*rootReal, *target)) continue;
      entries.push_back({std::move(name), isDir});
      continue;
    }
    entries.push_back({std::move(name), type == DT_DIR});
  }
  return entries;
}

}  // namespace corvanta::service
