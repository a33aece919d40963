#include <gtest/gtest.h>

#include "database/options.h"

namespace corvanta::database {
namespace {

// The suffix produced by default options, in the order buildDSN emits it.
constexpr const char* kAllPragmas =
    "?_pragma=foreign_keys(1)&_pragma=journal_mode(WAL)&_pragma=busy_timeout(5000)&_pragma=cache_size(-20000)";

// foreign_keys is present in each case, while the other three drop out when switched off. Zero or
// a negative value removes busy_timeout, but only zero removes cache_size, because a negative
// cache size is meaningful.
TEST(BuildDSN, AppendsOnlyTheConfiguredPragmas) {
  struct Case {
    const char* name;
    Options opts;
    std::string want;
  } cases[] = {
      {"defaults", Options{}, std::string("data/corvanta.db") + kAllPragmas},
      {"wal off", Options{.WALMode = false},
       "data/corvanta.db?_pragma=foreign_keys(1)&_pragma=busy_timeout(5000)&_pragma=cache_size(-20000)"},
      {"cache 0", Options{.CacheSize = 0},
       "data/corvanta.db?_pragma=foreign_keys(1)&_pragma=journal_mode(WAL)&_pragma=busy_timeout(5000)"},
      {"busy 0", Options{.BusyTimeout = 0},
       "data/corvanta.db?_pragma=foreign_keys(1)&_pragma=journal_mode(WAL)&_pragma=cache_size(-20000)"},
      {"busy negative", Options{.BusyTimeout = -1},
       "data/corvanta.db?_pragma=foreign_keys(1)&_pragma=journal_mode(WAL)&_pragma=cache_size(-20000)"},
      {"all off", Options{.DBPath = "x.db", .WALMode = false, .BusyTimeout = 0, .CacheSize = 0},
       "x.db?_pragma=foreign_keys(1)"},
      {"positive cache", Options{.DBPath = "x.db", .WALMode = false, .BusyTimeout = 0, .CacheSize = 2000},
       "x.db?_pragma=foreign_keys(1)&_pragma=cache_size(2000)"},
      {"relative cleaned", Options{.DBPath = "./data/../data/x.db"}, std::string("data/x.db") + kAllPragmas},
      {"relative parent kept", Options{.DBPath = "../db//x.db"}, std::string("../db/x.db") + kAllPragmas},
      {"absolute unchanged", Options{.DBPath = "/srv/./media/../db//x.db"},
       std::string("/srv/./media/../db//x.db") + kAllPragmas},
  };
  // Relative paths are cleaned, so "../db//x.db" becomes "../db/x.db", while an absolute path is
  // passed on with its dots and double slashes.
  for (const auto& c : cases) EXPECT_EQ(buildDSN(c.opts), c.want) << c.name;
}

TEST(CleanPath, ResolvesLexically) {
  // Works on the text alone. In "../a/../.." the a cancels against the next "..", which leaves
  // "../..". A ".." that would climb above the root is dropped, so "/a/../../b" becomes "/b".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},         {".", "."},           {"./a", "a"},  {"a//b", "a/b"},
      {"a/./b/", "a/b"}, {"a/../b", "b"},      {"a/..", "."}, {"../a/../..", "../.."},
      {"/..", "/"},      {"/a/../../b", "/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

TEST(ParseDSN, SplitsPathAndPragmasInOrder) {
  auto dsn = parseDSN(buildDSN(Options{.DBPath = "data/x.db"}));
  ASSERT_TRUE(dsn) << dsn.error().message();
  EXPECT_EQ(dsn->path, "data/x.db");
  EXPECT_EQ(dsn->pragmas, (std::vector<std::string>{"foreign_keys(1)", "journal_mode(WAL)", "busy_timeout(5000)",
                                                    "cache_size(-20000)"}));
  // Without a "?" the whole string is the path.
  auto plain = parseDSN("only/path.db");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->pragmas.empty());
}

TEST(ParseDSN, RejectsAnythingButSimplePragmas) {
  for (const char* bad : {"x.db?_pragma=foreign_keys(1);DROP TABLE users", "x.db?_pragma=a(1) b", "x.db?mode=ro",
                          "x.db?_pragma=nothing", "x.db?_pragma=()", "?_pragma=foreign_keys(1)"}) {
    EXPECT_FALSE(parseDSN(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace corvanta::database
