// Derived paths and the token-signing secret file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "config/config.h"
#include "config_temp_dir.h"

namespace corvanta::config {
namespace {

using ::testing::MatchesRegex;
using testing::TempDir;

// MatchesRegex has to match the whole string, so a longer secret or one with a line end fails; 64
// lower-case hex digits spell out 32 bytes.
constexpr const char* kHex64 = "[0-9a-f]{64}";

// Masks the file type out of st_mode, so a regular file of mode 0100600 yields 0600. If stat
// fails, the expectation records it and the zeroed struct gives 0, which does not match the 0600
// the callers want.
mode_t permissions(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(ConfigSecret, FirstStartWritesSecretSecondStartReadsIt) {
  TempDir dir;
  auto first = Load(dir.sources());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_THAT(first->Secrets.JWTSecret, MatchesRegex(kHex64));
  EXPECT_EQ(dir.read("data/.jwt_secret"), first->Secrets.JWTSecret);  // no line end
  EXPECT_EQ(permissions(dir.path() / "data/.jwt_secret"), 0600u);

  // Same directory, new Load: a secret generated afresh would differ from the first, so equality
  // shows that it came from the file.
  auto second = Load(dir.sources());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->Secrets.JWTSecret, first->Secrets.JWTSecret);
}

struct StoredCase {
  std::string content;
  std::string expected;  // empty: a fresh secret is generated and written over the file
};

// GoogleTest finds this overload by argument-dependent lookup. PrintToString quotes and escapes
// the content, which keeps cases made of white space readable in a failure report.
void PrintTo(const StoredCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.content); }

class ConfigStoredSecret : public ::testing::TestWithParam<StoredCase> {};

TEST_P(ConfigStoredSecret, IsTrimmedOrReplaced) {
  TempDir dir;
  dir.write("data/.jwt_secret", GetParam().content);
  auto cfg = Load(dir.sources());
  ASSERT_TRUE(cfg) << cfg.error().message();
  if (GetParam().expected.empty()) {
    EXPECT_THAT(cfg->Secrets.JWTSecret, MatchesRegex(kHex64));
    EXPECT_EQ(dir.read("data/.jwt_secret"), cfg->Secrets.JWTSecret);
  } else {
    EXPECT_EQ(cfg->Secrets.JWTSecret, GetParam().expected);
    EXPECT_EQ(dir.read("data/.jwt_secret"), GetParam().content);  // left as it was
  }
}

// Trimming takes white space from both ends and leaves inner spaces: " \t my secret \r\n" becomes
// "my secret". Content that trims to nothing counts the same as an empty file.
INSTANTIATE_TEST_SUITE_P(ConfigSecret, ConfigStoredSecret,
                         ::testing::Values(StoredCase{"s3cret\n", "s3cret"},
                                           StoredCase{" \t my secret \r\n", "my secret"}, StoredCase{"  \n\t \n", ""},
                                           StoredCase{"", ""}));

TEST(ConfigSecret, ConfiguredSecretIsNeverWritten) {
  // The first round sets the secret in both places and the environment wins; the second has an
  // empty environment, so the value from the file is used.
  for (auto env : {std::map<std::string, std::string>{{"CORVANTA_SECRETS_JWT_SECRET", "from-env"}},
                   std::map<std::string, std::string>{}}) {
    TempDir dir;
    dir.write("config.yaml", "secrets:\n  jwt_secret: from-file\n");
    auto cfg = Load(dir.sources(env));
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->Secrets.JWTSecret, env.empty() ? "from-file" : "from-env");
    // A missing directory shows that neither the secret file nor its parent was created.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
  }
}

TEST(ConfigSecret, OtherDataDirHoldsSecretButNotTheDatabase) {
  TempDir dir;
  std::string other = (dir.path() / "elsewhere").string();
  auto cfg = Load(dir.sources({{"CORVANTA_APP_DATA_DIR", other}}));
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->App.DataDir, other);
  // The database and cache paths have non-empty defaults, so they stay put when the data directory
  // moves; a path is derived from it when set to empty, as ConfigDerivedPaths checks.
  EXPECT_EQ(cfg->Database.DBPath, "./data/corvanta.db");
  EXPECT_EQ(cfg->Cache.CacheDir, "./cache");
  EXPECT_EQ(dir.read("elsewhere/.jwt_secret"), cfg->Secrets.JWTSecret);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

TEST(ConfigSecret, UnwritableDataDirStillYieldsASecret) {
  TempDir dir;
  dir.write("blocker", "a file where a directory is wanted");
  // "blocker" is a regular file, so no directory can be created below it. This fails even for
  // root, which a directory with its write permission removed would not guarantee.
  auto cfg = Load(dir.sources({{"CORVANTA_APP_DATA_DIR", (dir.path() / "blocker/data").string()}}));
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_THAT(cfg->Secrets.JWTSecret, MatchesRegex(kHex64));
}

// A write cut short (here by a file size limit) leaves no secret file behind, and above all no
// shortened one that the next start would take for the secret.
TEST(ConfigSecret, SecretFileIsWrittenWholeOrNotAtAll) {
  TempDir dir;
  dir.write("data/.jwt_secret", " \n");  // counts as missing: written over
  // The size limit and the ignored signal apply to a whole process and the hard limit cannot be
  // raised again without privilege, so they are confined to a child. The parent can still write
  // files afterwards.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    // Ten bytes are fewer than the 64 of a secret, so a write can start but cannot finish.
    const rlimit small{10, 10};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The child reports by exit code, since a failed expectation would be recorded in its own copy
    // of the memory. _exit runs no destructors, so the child does not delete the directory that
    // the parent goes on to inspect.
    auto cfg = Load(dir.sources());
    ::_exit(cfg && cfg->Secrets.JWTSecret.size() == 64 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run itself still gets a secret";
  // The old two bytes are still there, so the failed attempt did not truncate the existing file
  // either.
  EXPECT_EQ(dir.read("data/.jwt_secret"), " \n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "data"), {}), 1) << "no temporary left";

  // The parent has no size limit, so this start treats the blank file as missing and replaces it
  // in full.
  auto next = Load(dir.sources());
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_THAT(next->Secrets.JWTSecret, MatchesRegex(kHex64));
  EXPECT_EQ(dir.read("data/.jwt_secret"), next->Secrets.JWTSecret);
  EXPECT_EQ(permissions(dir.path() / "data/.jwt_secret"), 0600u);
}

TEST(ConfigSecret, RandomFailureIsReported) {
  TempDir dir;
  Sources s = dir.sources();
  // Stands in for the random source and always fails; Load is expected to put its own context in
  // front of the message.
  s.random = [](std::span<unsigned char>) -> Status { return fail("no entropy"); };
  auto cfg = Load(s);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(), "generate jwt secret: no entropy");

  // A stored secret needs no randomness.
  dir.write("data/.jwt_secret", "kept");
  cfg = Load(s);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Secrets.JWTSecret, "kept");
}

struct PathCase {
  std::string name;
  std::string yaml;  // with {dir} standing for the temp directory
  // Expected values, compared as text without resolving them; they may hold {dir} as well.
  std::string dataDir, dbPath, cacheDir;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class ConfigDerivedPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(ConfigDerivedPaths, FollowTheDataDirOnlyWhenSetEmpty) {
  TempDir dir;
  auto fill = [&](std::string s) {
    // Replaces until no placeholder is left; 5 is the length of "{dir}". The loop ends because the
    // directory's path does not itself contain that text.
    for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir.path().string());
    return s;
  };
  dir.write("config.yaml", fill(GetParam().yaml));
  auto cfg = Load(dir.sources());
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->App.DataDir, fill(GetParam().dataDir));
  EXPECT_EQ(cfg->Database.DBPath, fill(GetParam().dbPath));
  EXPECT_EQ(cfg->Cache.CacheDir, fill(GetParam().cacheDir));
}

// Joining drops the leading "./": data directory "./data" gives "data/corvanta.db", while DataDir
// itself keeps its "./". An empty data_dir must get its default before the join, or the database
// path would lack "data/". A path that was set is not normalized, so "x/../db.sqlite" survives.
INSTANTIATE_TEST_SUITE_P(
    ConfigPaths, ConfigDerivedPaths,
    ::testing::Values(PathCase{"db_path empty joins the default data dir", "database:\n  db_path: \"\"\n", "./data",
                               "data/corvanta.db", "./cache"},
                      PathCase{"db_path and cache_dir empty join the data dir",
                               "app:\n  data_dir: {dir}/d\ndatabase:\n  db_path: \"\"\ncache:\n  cache_dir: \"\"\n",
                               "{dir}/d", "{dir}/d/corvanta.db", "{dir}/d/cache"},
                      PathCase{"empty data_dir becomes ./data first",
                               "app:\n  data_dir: \"\"\ndatabase:\n  db_path: \"\"\n", "./data", "data/corvanta.db",
                               "./cache"},
                      PathCase{"set paths are kept as written", "database:\n  db_path: x/../db.sqlite\n", "./data",
                               "x/../db.sqlite", "./cache"}));

}  // namespace
}  // namespace corvanta::config
