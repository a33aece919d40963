// Target names of the organizer and the move that never replaces a file, on one file system
// and across two (the copy becomes visible under the target name only when complete).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/fs/file_ops.h"
#include "service/organizer.h"
#include "support/temp_dir.h"

namespace corvanta::service {
namespace {

using corvanta::testing::TempDir;

// directory_iterator lists entries in no set order, so the names are sorted to let a test compare
// the whole list. A stray temporary copy shows up as an extra name.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Separators and colons each become one space, and runs of spaces are kept: in "AC/DC: Live" the
// colon's space joins the one already there, giving two. The other special characters vanish
// without a space, so a name made only of them comes out empty.
TEST(SanitizeFilename, ReplacesRemovesAndTrims) {
  const std::pair<const char*, const char*> cases[] = {
      {"AC/DC: Live", "AC DC  Live"},  {"a\\b", "a b"},       {"What? *Now* \"<x>|\"", "What Now x"},
      {"  spaced  ", "spaced"},        {"???", ""},            {"Amélie", "Amélie"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitizeFilename(in), want) << in;
}

// Films go to "Title (Year)" folders, and year 0 drops the brackets. The "tv" and "anime" types
// use season folders with numbers padded to two digits, so season 1, episode 5 gives "Season 01"
// and "S01E05". A title that sanitizes to nothing becomes "Unknown". The extension keeps its case,
// and a source without one gets none. Slashes in a title turn into spaces, so "../../etc" stays a
// single folder name under the library.
TEST(OrganizedPath, FilmsAndEpisodes) {
  auto lib = [](std::string type) {
    model::Library l;
    // The trailing slash checks that joining does not double it: the wanted paths have one slash
    // after "/lib".
    l.Path = "/lib/";
    l.Type = std::move(type);
    return l;
  };
  auto rec = [](std::string title, std::string path, int year, int season = 0, int episode = 0) {
    model::Media m;
    m.Title = std::move(title);
    m.Path = std::move(path);
    m.Year = year;
    m.SeasonNum = season;
    m.EpisodeNum = episode;
    return m;
  };
  struct Case {
    model::Library l;
    model::Media m;
    const char* want;
  } cases[] = {
      {lib("movie"), rec("The Matrix", "/lib/matrix.1999.mkv", 1999), "/lib/The Matrix (1999)/The Matrix (1999).mkv"},
      {lib("movie"), rec("Heat", "/x/heat.MKV", 0), "/lib/Heat/Heat.MKV"},
      {lib("movie"), rec("?*", "/x/a.mp4", 2001), "/lib/Unknown (2001)/Unknown (2001).mp4"},
      {lib("tv"), rec("Breaking Bad", "/x/bb.mkv", 2008, 1, 5), "/lib/Breaking Bad/Season 01/Breaking Bad - S01E05.mkv"},
      {lib("anime"), rec("Show", "/x/s", 0), "/lib/Show/Season 00/Show - S00E00"},
      {lib("tv"), rec("../../etc", "/x/e.mkv", 0, 2, 3), "/lib/.. .. etc/Season 02/.. .. etc - S02E03.mkv"},
  };
  for (const auto& c : cases) EXPECT_EQ(organizedPath(c.l, c.m), c.want) << c.m.Title;
}

TEST(MoveFile, NeverReplacesAnExistingFile) {
  TempDir dir;
  dir.write("src.mkv", "new");
  dir.write("dst.mkv", "old");
  auto st = moveFile(dir.file("src.mkv"), dir.file("dst.mkv"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "target already exists: " + dir.file("dst.mkv"));
  // A refusal must leave both files as they were, so the source is still there for another try.
  EXPECT_EQ(dir.read("src.mkv"), "new");
  EXPECT_EQ(dir.read("dst.mkv"), "old");

  ASSERT_TRUE(moveFile(dir.file("src.mkv"), dir.file("moved.mkv")));
  EXPECT_EQ(dir.read("moved.mkv"), "new");
  EXPECT_FALSE(dir.read("src.mkv"));
}

TEST(MoveFile, AcrossFileSystemsCopiesThenRemovesTheSource) {
  TempDir here;
  struct stat a {}, b {};
  // A rename cannot cross devices, so differing st_dev values are what force the copying path.
  // Without a second file system the test would only repeat the plain move.
  if (::stat("/dev/shm", &b) != 0 || ::stat(here.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  char tmpl[] = "/dev/shm/corvanta-move-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  const std::string there = tmpl;
  // 3145745 bytes: the odd 17 keep the size from being a whole number of mebibytes, so a copy loop
  // that mishandles a short last block would show.
  const std::string content(3 * 1048576 + 17, 'x');
  here.write("film.mkv", content);
  std::ofstream(there + "/taken.mkv") << "x";

  auto refused = moveFile(here.file("film.mkv"), there + "/taken.mkv");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("target already exists: "));
  EXPECT_EQ(here.read("film.mkv"), content);
  EXPECT_EQ(namesIn(there), std::vector<std::string>{"taken.mkv"}) << "a temporary copy was left behind";

  ASSERT_TRUE(moveFile(here.file("film.mkv"), there + "/film.mkv"));
  EXPECT_FALSE(here.read("film.mkv"));
  std::ifstream in(there + "/film.mkv", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  struct stat st {};
  ASSERT_EQ(::stat((there + "/film.mkv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(namesIn(there), (std::vector<std::string>{"film.mkv", "taken.mkv"}));
  // This folder came from mkdtemp, not from TempDir, so the test removes it itself.
  std::filesystem::remove_all(there);
}

TEST(CopyBeside, LeavesNothingWhenTheSourceCannotBeRead) {
  TempDir dir;
  auto staged = fs::copyBeside(dir.file("missing"), dir.file("target"), 0644);
  ASSERT_FALSE(staged);
  EXPECT_TRUE(namesIn(dir.path().string()).empty());
}

}  // namespace
}  // namespace corvanta::service
