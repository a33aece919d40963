// Pruning of the HLS output tree: which files and folders go, judged by each folder's own age
// as the walk found it, its emptiness afterwards, and whether a running job writes into it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ops_fixtures.h"
#include "platform/context.h"
#include "service/cache_cleanup.h"
#include "support/temp_dir.h"

namespace corvanta::service {
namespace {

using namespace std::chrono_literals;
using opstest::setModified;
namespace fs = std::filesystem;

// Running jobs as the transcoder reports them: a path is claimed when it is one of their
// folders or lies inside one.
struct FakeJobs {
  // Full paths spelled as the tests build them, without a trailing slash, because check() compares
  // plain text.
  std::set<std::string> dirs;
  // The returned function captures this, so the object has to outlive it; it reads dirs at the
  // time of the call.
  JobDirCheck check() {
    return [this](std::string_view path) {
      // The slash required after the prefix keeps a job in "hls/a" from also claiming "hls/ab".
      for (const auto& d : dirs)
        if (path == d || (path.starts_with(d) && path.size() > d.size() && path[d.size()] == '/')) return true;
      return false;
    };
  }
};

enum class Kind { File, Dir, Link };
enum class Age { Old, Fresh };

struct Entry {
  std::string rel;
  Kind kind;
  Age age;
};

// One tree with its running jobs and the exact list of what pruning must leave.
struct Case {
  std::string name;
  std::vector<Entry> tree;              // parents before children
  std::vector<std::string> activeJobs;  // folders of running jobs, relative to root
  std::vector<std::string> survivors;   // every entry left afterwards, sorted
};

// Taken once, so that file ages and the cutoff are measured from the same moment.
const Time kNow = Time::now();
// Old entries are 72 hours back and fresh ones 1 hour back, so both lie far from the 24 hour limit
// and a slow run cannot move one across it.
const Time kCutoff = kNow.add(-std::chrono::nanoseconds(24h));

Time timeOf(Age a) {
  return a == Age::Old ? kNow.add(-std::chrono::nanoseconds(72h)) : kNow.add(-std::chrono::nanoseconds(1h));
}

// Builds the tree, then sets times: files first, then folders deepest first, because making
// or touching an entry renews the time of the folder holding it.
void build(const std::string& root, const std::vector<Entry>& tree) {
  // create_directory makes a single level, which is why a tree has to list parents first.
  for (const auto& e : tree) {
    const std::string p = root + "/" + e.rel;
    switch (e.kind) {
      case Kind::Dir:
        ASSERT_TRUE(fs::create_directory(p)) << p;
        break;
      case Kind::File:
        std::ofstream(p) << "segment";
        break;
      case Kind::Link:
        // The target lies beside the root, so following the link would reach a file that has to
        // survive.
        ASSERT_EQ(::symlink((root + "/../outside.ts").c_str(), p.c_str()), 0);
        break;
    }
  }
  for (const auto& e : tree) {
    if (e.kind != Kind::Dir) setModified(root + "/" + e.rel, timeOf(e.age));
  }
  // Parents come first in the list, so going backwards reaches inner folders before outer ones.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    if (it->kind == Kind::Dir) setModified(root + "/" + it->rel, timeOf(it->age));
  }
}

// Links are listed as themselves and the root is left out. Directory iteration has no fixed order,
// hence the sort.
std::vector<std::string> listTree(const std::string& root) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

const Kind F = Kind::File, D = Kind::Dir, L = Kind::Link;
const Age O = Age::Old, N = Age::Fresh;

// In the nested case, deleting x.ts renews the time of a/b/c, yet the folder goes, because the age
// that counts is the one found before the deletion. In the case of the fresh inner folder, a is 72
// hours old but still holds a/b, so it is not empty and stays.
const std::vector<Case> kCases = {
    {"old empty folder is removed", {{"a", D, O}}, {}, {}},
    {"fresh empty folder stays (a job folder not yet written)", {{"a", D, N}}, {}, {"a"}},
    {"old empty folder of a running job stays", {{"a", D, O}, {"b", D, O}}, {"a"}, {"a"}},
    {"old folder whose old files were all pruned is removed",
     {{"a", D, O}, {"a/index.m3u8", F, O}, {"a/seg_00000.ts", F, O}},
     {},
     {}},
    {"new files stay, and so does their folder",
     {{"a", D, O}, {"a/seg_00000.ts", F, O}, {"a/seg_00001.ts", F, N}},
     {},
     {"a", "a/seg_00001.ts"}},
    {"old files in a fresh folder go, the folder stays", {{"a", D, N}, {"a/seg_00000.ts", F, O}}, {}, {"a"}},
    {"old files of a running job go, its folder stays",
     {{"a", D, O}, {"a/seg_00000.ts", F, O}, {"a/seg_00001.ts", F, N}, {"b", D, O}, {"b/seg_00000.ts", F, O}},
     {"a"},
     {"a", "a/seg_00001.ts"}},
    {"nested old folders go deepest first",
     {{"a", D, O}, {"a/b", D, O}, {"a/b/c", D, O}, {"a/b/c/x.ts", F, O}},
     {},
     {}},
    {"a folder inside a running job's folder stays", {{"a", D, O}, {"a/b", D, O}}, {"a"}, {"a", "a/b"}},
    {"a fresh inner folder keeps its old parent", {{"a", D, O}, {"a/b", D, N}}, {}, {"a", "a/b"}},
    {"old files at the top go, the root stays", {{"x.ts", F, O}, {"y.ts", F, N}}, {}, {"y.ts"}},
    {"links are neither removed nor followed", {{"a", D, O}, {"a/link.ts", L, O}}, {}, {"a", "a/link.ts"}},
};

TEST(WalkAndPrune, Cases) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    // One level below the temporary folder, which leaves room for outside.ts next to the root.
    const std::string root = tmp.file("hls");
    ASSERT_TRUE(fs::create_directory(root));
    std::ofstream(tmp.file("outside.ts")) << "not in the tree";
    // Old as well, so its age would not protect it if pruning ever reached it.
    setModified(tmp.file("outside.ts"), timeOf(Age::Old));
    build(root, c.tree);
    // Comes after build, which renews the root's time. With an old root, it is not freshness that
    // keeps it when the tree empties.
    setModified(root, timeOf(Age::Old));

    FakeJobs jobs;
    // Joined exactly as the tree paths are, so the text comparison in FakeJobs can match.
    for (const auto& rel : c.activeJobs) jobs.dirs.insert(root + "/" + rel);
    walkAndPrune(Context::background(), root, kCutoff, jobs.check());

    EXPECT_EQ(listTree(root), c.survivors);
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::exists(tmp.file("outside.ts")));
  }
}

TEST(WalkAndPrune, CountsWhatItRemoved) {
  testing::TempDir tmp;
  // Both old files in a go, which empties a and removes it: two files and one folder. The fresh
  // file keeps b.
  build(tmp.path().string(), {{"a", D, O}, {"a/1.ts", F, O}, {"a/2.ts", F, O}, {"b", D, O}, {"b/1.ts", F, N}});
  auto res = walkAndPrune(Context::background(), tmp.path().string(), kCutoff);
  EXPECT_EQ(res.filesRemoved, 2);
  EXPECT_EQ(res.dirsRemoved, 1);
}

TEST(WalkAndPrune, MissingEmptyOrFileRootDoesNothing) {
  testing::TempDir tmp;
  std::ofstream(tmp.file("file.ts")) << "x";
  // Old enough to be deleted if a root that is a plain file were treated as an entry to prune.
  setModified(tmp.file("file.ts"), timeOf(Age::Old));
  for (const std::string& root : {std::string(), tmp.file("missing"), tmp.file("file.ts")}) {
    auto res = walkAndPrune(Context::background(), root, kCutoff);
    EXPECT_EQ(res.filesRemoved + res.dirsRemoved, 0) << root;
  }
  EXPECT_TRUE(fs::exists(tmp.file("file.ts")));
}

TEST(WalkAndPrune, CancelledContextRemovesNothing) {
  testing::TempDir tmp;
  build(tmp.path().string(), {{"a", D, O}, {"a/1.ts", F, O}});
  // Cancelled before the walk begins; without that, both the old file and the folder it leaves
  // empty would go.
  auto ctx = Context::withCancel(Context::background());
  ctx.cancel();
  walkAndPrune(ctx, tmp.path().string(), kCutoff);
  EXPECT_EQ(listTree(tmp.path().string()), (std::vector<std::string>{"a", "a/1.ts"}));
}

TEST(CleanTranscodeCache, PrunesTheHlsFolderWithADayOfGrace) {
  testing::TempDir tmp;
  ASSERT_TRUE(fs::create_directory(tmp.file("hls")));
  // Outside "hls" nothing is touched, however old.
  build(tmp.path().string(), {{"img.jpg", F, O}});
  // m1 is past the day of grace with all it holds and goes; m2 is just as old, but its segment is
  // one hour old and keeps it.
  build(tmp.file("hls"), {{"m1", D, O}, {"m1/seg_00000.ts", F, O}, {"m2", D, O}, {"m2/seg_00000.ts", F, N}});
  // The null last argument stands for having no check for running jobs.
  cleanTranscodeCache(Context::background(), tmp.path().string(), kNow, nullptr);
  EXPECT_EQ(listTree(tmp.path().string()),
            (std::vector<std::string>{"hls", "hls/m2", "hls/m2/seg_00000.ts", "img.jpg"}));
}

TEST(CleanTranscodeCache, EmptyCacheDirTouchesNothing) {
  auto res = cleanTranscodeCache(Context::background(), "", kNow, nullptr);
  EXPECT_EQ(res.filesRemoved + res.dirsRemoved, 0);
}

}  // namespace
}  // namespace corvanta::service
