// The file browser's confinement (lexical and through symbolic links) and its listing rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "ops_db_fixture.h"
#include "service/filemanager.h"

namespace corvanta::service {
namespace {

using corvanta::opstest::DbFixture;
using corvanta::testing::LogRecorder;

// Each test gets a temp tree with four roots: data, cache, movies and the library lib/shows. The
// folder "outside" lies next to them and belongs to no root, so it serves as the target for
// escapes.
class FileBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto d : {"data", "cache", "movies", "lib/shows", "outside/secret"})
      std::filesystem::create_directories(f.dir.file(d));
    cfg.App.DataDir = f.dir.file("data");
    // The trailing slash is deliberate: the root has to be reported as "cache" without it.
    cfg.Cache.CacheDir = f.dir.file("cache/");
    cfg.Media.MoviesDir = f.dir.file("movies");
    // This folder is not created, and the root list expected below has no entry for it.
    cfg.Media.TVDir = f.dir.file("no-such-folder");
    model::Library lib;
    lib.Name = "Shows";
    lib.Path = f.dir.file("lib/shows");
    lib.Type = "tv";
    ASSERT_TRUE(f.repo.Library.Create(Context::background(), lib));
  }
  Result<Listing> list(const std::string& path, int64_t max = 1000) {
    return svc.List(Context::background(), path, max);
  }

  // The order matters: svc is built from the three members above it. It is also built before SetUp
  // fills cfg, so the roots must come from cfg as it stands at the time of a call.
  DbFixture f;
  LogRecorder log;
  config::Config cfg;
  FileManagerService svc{cfg, log, f.repo};
};

TEST_F(FileBrowser, RootsOnlyWithoutAPath) {
  auto l = list("");
  ASSERT_TRUE(l);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : l->Roots) got.emplace_back(r.Label, r.Path);
  // Roots are expected in label order, not in the order of the config fields.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"cache", f.dir.file("cache")},
                                                                   {"data", f.dir.file("data")},
                                                                   {"library:Shows", f.dir.file("lib/shows")},
                                                                   {"movies", f.dir.file("movies")}}));
  EXPECT_EQ(l->Path, "");
  // An empty array would not compare equal to null, so a listing without a path must not produce
  // one.
  EXPECT_EQ(toJson(*l)["entries"], nullptr);
}

TEST_F(FileBrowser, NothingOutsideTheRootsLexicallyOrThroughLinks) {
  ASSERT_EQ(::symlink(f.dir.file("outside").c_str(), f.dir.file("movies/escape").c_str()), 0);
  ASSERT_EQ(::symlink(f.dir.file("outside").c_str(), f.dir.file("linked-root").c_str()), 0);
  // The last path does not exist, yet it must fail as out of bounds and not as a read error: the
  // link is judged before the missing name behind it.
  for (const std::string& path : {f.dir.file("outside"), f.dir.file("movies/../outside"), f.dir.file("movies/escape"),
                                 f.dir.file("movies/escape/secret"), std::string("/"), f.dir.file("movies/escape/nope")}) {
    auto l = list(path);
    ASSERT_FALSE(l) << path;
    EXPECT_TRUE(is(l.error(), ErrPathOutOfBounds)) << path << ": " << l.error().message();
  }
  // A root reached through a link is still that root; a missing folder inside is a read error.
  std::filesystem::create_directories(f.dir.file("movies/real"));
  // This link stays inside movies, so following it is allowed, unlike "escape" above.
  ASSERT_EQ(::symlink(f.dir.file("movies/real").c_str(), f.dir.file("movies/alias").c_str()), 0);
  EXPECT_TRUE(list(f.dir.file("movies/alias")));
  auto missing = list(f.dir.file("movies/none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + f.dir.file("movies/none") + ": no such file or directory");
}

TEST_F(FileBrowser, ListingRules) {
  const std::string m = f.dir.file("movies");
  f.dir.write("movies/b", "12345");
  f.dir.write("movies/A", "");
  f.dir.write("movies/.hidden", "");
  std::filesystem::create_directories(m + "/z");
  auto l = list(m);
  ASSERT_TRUE(l) << l.error().message();
  std::vector<std::string> names;
  for (const auto& e : l->Entries) names.push_back(e.Name);
  // Folders come first, then names in byte order, with "A" before "b". The dot file is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"z", "A", "b"}));
  EXPECT_TRUE(l->Entries[0].IsDir);
  EXPECT_EQ(l->Entries[2].Size, 5);
  EXPECT_EQ(l->Entries[2].Path, m + "/b");
  EXPECT_GT(l->Entries[2].Modified, 1'600'000'000);
  EXPECT_EQ(l->Path, m);
  EXPECT_EQ(l->Parent, "") << "the parent of a root is outside every root";
  // A trailing slash on the request must not show up in the parent path.
  auto sub = list(m + "/z/");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->Parent, m);

  // The limit counts examined names in byte order: ".hidden" and "A" use up two.
  auto limited = list(m, 2);
  ASSERT_TRUE(limited);
  // The full order is ".hidden", "A", "b", "z". A limit of 2 stops after "A", so the folder "z" is
  // missing although it leads the full listing: the cut comes before folders are moved to the
  // front.
  ASSERT_EQ(limited->Entries.size(), 1u);
  EXPECT_EQ(limited->Entries[0].Name, "A");
}

TEST_F(FileBrowser, LimitOutsideItsRangeIsAThousand) {
  const std::string m = f.dir.file("movies");
  // Starting at 10000 gives names of equal length, f10000 to f11004, five more than the default
  // limit.
  for (int i = 0; i < 1005; ++i) f.dir.write("movies/f" + std::to_string(10000 + i), "");
  for (int64_t max : {int64_t(0), int64_t(-3), int64_t(9999)}) {
    auto l = list(m, max);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->Entries.size(), 1000u) << max;
  }
  // 1005 is accepted as given, so a thousand is the fallback for bad limits and not the upper
  // bound.
  EXPECT_EQ(list(m, 1005)->Entries.size(), 1005u);
}

}  // namespace
}  // namespace corvanta::service
