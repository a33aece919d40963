/*
 * Checks that a directory listing made from an open descriptor works on its own copy, so the
 * caller's descriptor survives the listing. Both tests compare the number of open descriptors
 * before and after, which exposes a leaked copy on success as well as on failure.
 */
#include "platform/fs/dir_stream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace corvanta::fs {
namespace {

// The iterator's own descriptor is counted too, but equally in each call, so comparing two results
// stays valid.
size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(DirStream, ListsThroughACopyThatGoesWithTheListing) {
  testing::TempDir dir;
  dir.write("a.mkv", "x");
  dir.write("sub/b.mkv", "y");
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  const size_t before = openDescriptors();

  std::vector<std::string> names;
  {
    // The inner block ends the listing's life before the descriptors are counted again.
    DirStream listing = listingOf(folder.get());
    ASSERT_TRUE(listing);
    EXPECT_NE(::dirfd(listing.get()), folder.get());
    while (const dirent* e = ::readdir(listing.get())) names.emplace_back(e->d_name);
  }
  std::sort(names.begin(), names.end());
  // readdir promises no order, hence the sort. The dot entries are passed through, and b.mkv is
  // absent because the listing does not descend.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.mkv", "sub"}));
  EXPECT_EQ(openDescriptors(), before);
  struct stat st {};
  EXPECT_EQ(::fstatat(folder.get(), "a.mkv", &st, AT_SYMLINK_NOFOLLOW), 0) << "the folder's own descriptor was closed";
}

TEST(DirStream, FailureLeavesNoDescriptorBehind) {
  testing::TempDir dir;
  dir.write("file", "x");
  UniqueFd file(::open(dir.file("file").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  const size_t before = openDescriptors();

  errno = 0;
  EXPECT_FALSE(listingOf(file.get()));
  // Closing the copy on the failure path must not overwrite the errno of the failed open.
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(listingOf(-1));
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace corvanta::fs
