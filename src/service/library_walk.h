#pragma once
// LibraryWalk: the scanner's walk of one library folder, handing out its regular files one at
// a time, depth first, the entries of each folder in byte order of their names.
//
// Rules: symbolic links are never followed, whether they point at files or folders (each
// folder is opened relative to its parent's descriptor with O_NOFOLLOW, so a folder swapped
// for a link mid-walk is not entered either); a folder whose name starts with "." and is
// longer than one character is skipped with everything below it, the library folder itself
// included; folders and entries that cannot be read are skipped silently; only regular files
// are handed out (a FIFO named x.mkv would block whoever opens it).
//
// A walk is used by one thread. It holds one open descriptor per folder level it is inside.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace corvanta::service {

struct WalkedFile {
  std::string Path;       // the library folder joined with the file's relative path
  int64_t SizeBytes = 0;  // 0 when the file's information could not be read
  int64_t ModTimeNs = 0;  // modification time, nanoseconds since the epoch; 0 likewise
};

class LibraryWalk {
 public:
  explicit LibraryWalk(std::string root);
  ~LibraryWalk();
  LibraryWalk(const LibraryWalk&) = delete;
  LibraryWalk& operator=(const LibraryWalk&) = delete;

  // The next regular file, or none once the walk is over.
  std::optional<WalkedFile> next();

 private:
  struct Folder;
  void enter(UniqueFd fd, std::string path);
  std::string root_;
  bool started_ = false;
  std::vector<std::unique_ptr<Folder>> stack_;
};

// True for a folder name the walk skips: "." followed by at least one more character.
bool isHiddenFolderName(const std::string& name);

}  // namespace corvanta::service
