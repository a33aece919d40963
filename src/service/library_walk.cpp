#include "service/library_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/fs/dir_stream.h"
#include "platform/unique_fd.h"

namespace corvanta::service {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

bool isHiddenFolderName(const std::string& name) { return name.size() > 1 && name.front() == '.'; }

struct LibraryWalk::Folder {
  struct Entry {
    std::string name;
    unsigned char type;  // DT_* from the listing; DT_UNKNOWN when the file system does not say
  };

  Folder(UniqueFd fd, std::string path) : fd(std::move(fd)), path(std::move(path)) {}

  const UniqueFd fd;  // the folder itself: children are opened and examined relative to it
  const std::string path;
  std::vector<Entry> entries;  // sorted by name
  size_t next = 0;
};

LibraryWalk::LibraryWalk(std::string root) : root_(std::move(root)) {}
LibraryWalk::~LibraryWalk() = default;

void LibraryWalk::enter(UniqueFd fd, std::string path) {
  auto folder = std::make_unique<Folder>(std::move(fd), std::move(path));
  fs::DirStream dir = fs::listingOf(folder->fd.get());
  if (!dir) return;
  // A listing that fails part-way keeps the entries read until then.
  while (const dirent* e = ::readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    folder->entries.push_back({e->d_name, e->d_type});
  }
  dir.reset();
  // std::string compares as unsigned bytes: the byte order of the names.
  std::sort(folder->entries.begin(), folder->entries.end(),
            [](const Folder::Entry& a, const Folder::Entry& b) { return a.name < b.name; });
  stack_.push_back(std::move(folder));
}

std::optional<WalkedFile> LibraryWalk::next() {
  if (!started_) {
    started_ = true;
    if (isHiddenFolderName(baseName(root_))) return std::nullopt;
    // A missing root, a file, or a link to a folder: nothing to walk.
    UniqueFd fd(::open(root_.c_str(), kDirFlags));
    if (!fd.valid()) return std::nullopt;
    enter(std::move(fd), root_);
  }
  while (!stack_.empty()) {
    Folder& folder = *stack_.back();
    if (folder.next == folder.entries.size()) {
      stack_.pop_back();
      continue;
    }
    const Folder::Entry& entry = folder.entries[folder.next++];
    unsigned char type = entry.type;
    struct stat st {};
    bool haveStat = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(folder.fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = IFTODT(st.st_mode);
      haveStat = true;
    }
    if (type == DT_DIR) {
      if (isHiddenFolderName(entry.name)) continue;
      UniqueFd fd(::openat(folder.fd.get(), entry.name.c_str(), kDirFlags));
      if (!fd.valid()) continue;                            // unreadable, gone, or replaced by a link since the listing
      enter(std::move(fd), join(folder.path, entry.name));  // invalidates `folder`
      continue;
    }
    if (type != DT_REG) continue;  // links, FIFOs, sockets, devices

    WalkedFile file{join(folder.path, entry.name), 0, 0};
    if (!haveStat && ::fstatat(folder.fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) haveStat = true;
    if (haveStat) {
      if (!S_ISREG(st.st_mode)) continue;  // replaced by something else since the listing
      file.SizeBytes = int64_t(st.st_size);
      file.ModTimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
    }
    return file;
  }
  return std::nullopt;
}

}  // namespace corvanta::service
