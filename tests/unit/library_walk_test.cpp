// LibraryWalk on real temporary trees: order, hidden folders, links, special files, folders
// that cannot be read, and roots that give nothing to walk.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "service/library_walk.h"
#include "support/media_test_env.h"

namespace corvanta::service {
namespace {

using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

// Builds real folder trees and compares what LibraryWalk yields, in order, with a written list.
// walkAll drains a walk and cuts the root off each path, so the expected names begin with a slash
// and do not depend on the temporary folder; it needs a root without a trailing separator.
// walkAsUnprivileged wraps it where permissions matter.
std::vector<std::string> walkAll(const std::string& root, std::vector<int64_t>* sizes = nullptr) {
  LibraryWalk walk(root);
  std::vector<std::string> out;
  while (auto f = walk.next()) {
    out.push_back(f->Path.substr(root.size()));
    if (sizes) sizes->push_back(f->SizeBytes);
  }
  return out;
}

TEST(LibraryWalk, DepthFirstInByteOrderSkippingHiddenFoldersLinksAndSpecialFiles) {
  TempDir tmp;
  const fs::path root = fs::path(tmp.path()) / "lib";
  const fs::path outside = fs::path(tmp.path()) / "outside";
  writeFile(outside / "elsewhere.mkv", "x");
  writeFile(root / "c.mkv", "ccc");
  writeFile(root / "A.mkv", "A");
  writeFile(root / "a.txt", "text");
  writeFile(root / "b" / "z.mkv", "z");
  writeFile(root / "b" / "a.mp4", "aa");
  writeFile(root / "b.mkv", "b");
  writeFile(root / ".x.mkv", "hidden file, still walked");
  writeFile(root / ".cache" / "cached.mkv", "below a hidden folder");
  writeFile(root / "deep" / ".git" / "objects" / "o.mkv", "hidden deeper down");
  writeFile(root / "deep" / "er" / "est.mkv", "d");
  writeFile(root / "\xc3\xa4.mkv", "non-ASCII names sort after ASCII ones");
  fs::create_directory_symlink(outside, root / "linked_dir");
  fs::create_symlink(outside / "elsewhere.mkv", root / "linked_file.mkv");
  // The name ends like a film's, so only the file type can keep this pipe out of the result.
  ASSERT_EQ(::mkfifo((root / "pipe.mkv").c_str(), 0644), 0);

  std::vector<int64_t> sizes;
  // Names are compared folder by folder: "b" is a prefix of "b.mkv" and so comes first. Sorting
  // whole paths would put /b.mkv before /b/a.mp4, because a dot has a lower byte value than a
  // slash.
  EXPECT_EQ(walkAll(root.string(), &sizes),
            (std::vector<std::string>{"/.x.mkv", "/A.mkv", "/a.txt", "/b/a.mp4", "/b/z.mkv", "/b.mkv", "/c.mkv",
                                      "/deep/er/est.mkv", "/\xc3\xa4.mkv"}));
  EXPECT_EQ(sizes, (std::vector<int64_t>{25, 1, 4, 2, 1, 1, 3, 1, 37}));
}

TEST(LibraryWalk, RootsWithNothingToWalk) {
  TempDir tmp;
  const fs::path base(tmp.path());
  writeFile(base / ".hidden_lib" / "a.mkv", "x");
  writeFile(base / "real" / "a.mkv", "x");
  writeFile(base / "file.mkv", "x");
  fs::create_directory_symlink(base / "real", base / "link_to_lib");
  // The rules for entries hold for the root too: a hidden folder or a link gives nothing even when
  // it is named directly.
  for (const fs::path& root : {base / ".hidden_lib", base / "missing", base / "file.mkv", base / "link_to_lib"}) {
    SCOPED_TRACE(root.string());
    EXPECT_TRUE(walkAll(root.string()).empty());
  }
  // The folder itself, given with a trailing separator, walks normally and joins cleanly.
  LibraryWalk walk((base / "real").string() + "/");
  auto first = walk.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Path, (base / "real" / "a.mkv").string());
  EXPECT_FALSE(walk.next());
}

// Walks as an unprivileged user (root may list every folder), in a child process when the
// test runs as root; the paths come back through a pipe.
std::vector<std::string> walkAsUnprivileged(const std::string& root) {
  if (::geteuid() != 0) return walkAll(root);
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group has to change first, since after setuid the process no longer has the right to
    // change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    std::string out;
    for (auto& p : walkAll(root)) out += p + "\n";
    if (::write(fds[1], out.data(), out.size()) != ssize_t(out.size())) ::_exit(3);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  // Reading ends only when every write end is closed, hence the parent closes its own copy first.
  // It also has to come before waitpid, or a child with more output than the pipe holds would
  // never exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A failed child yields a list that matches no expected one, so the failure shows up in the
  // caller's comparison.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed"};
  std::vector<std::string> out;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  return out;
}

TEST(LibraryWalk, FolderThatCannotBeListedIsSkippedWithItsContents) {
  TempDir tmp;
  const fs::path root = fs::path(tmp.path()) / "lib";
  writeFile(root / "a" / "1.mkv", "x");
  writeFile(root / "locked" / "2.mkv", "x");
  writeFile(root / "z" / "3.mkv", "x");
  ::chmod(tmp.path().c_str(), 0755);
  // Another user needs the right to read and enter each open folder, whatever modes the umask
  // left; only "locked" may stop the walk.
  for (const char* open : {"", "a", "z"}) ::chmod((root / open).c_str(), 0755);
  ASSERT_EQ(::chmod((root / "locked").c_str(), 0), 0);
  EXPECT_EQ(walkAsUnprivileged(root.string()), (std::vector<std::string>{"/a/1.mkv", "/z/3.mkv"}));
  ::chmod((root / "locked").c_str(), 0755);
}

}  // namespace
}  // namespace corvanta::service
