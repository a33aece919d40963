// Sources, precedence and conversion of configuration loading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "config/config.h"
#include "config/config_keys.h"
#include "config/settings_tree.h"
#include "config_temp_dir.h"

namespace corvanta::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;

// A Load over the given files and variables.
struct LoadCase {
  // Shown by PrintTo when a case fails.
  std::string name;
  std::map<std::string, std::string> files;  // relative path -> content
  // The variables handed to Load through dir.sources, so a case does not have to change the
  // process environment.
  std::map<std::string, std::string> env;
  // Runs after Load has succeeded and looks at the values that matter to the case.
  std::function<void(const Config&)> check;
};

// GoogleTest finds this overload by the argument's namespace and prints the case's name instead of
// the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// Shared by the four suites below, which differ just in their tables of cases.
class ConfigLoadCases : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ConfigLoadCases, Yields) {
  const LoadCase& c = GetParam();
  // A new folder for each case, so files written for one cannot be read by another.
  TempDir dir;
  for (const auto& [rel, content] : c.files) dir.write(rel, content);
  auto cfg = Load(dir.sources(c.env));
  // Stops here on failure, because the next line dereferences the result.
  ASSERT_TRUE(cfg) << cfg.error().message();
  c.check(*cfg);
}

// Where the main file is looked for and how its content is read. A main file in the working
// directory is preferred to one in ./config, and a directory of that name does not count as a
// file.
INSTANTIATE_TEST_SUITE_P(
    ConfigMainFile, ConfigLoadCases,
    ::testing::Values(
        LoadCase{"in working directory",
                 {{"config.yaml", "app:\n  port: 7001\n"}},
                 {},
                 [](const Config& c) { EXPECT_EQ(c.App.Port, 7001); }},
        LoadCase{"in ./config",
                 {{"config/config.yaml", "app:\n  port: 7002\n"}},
                 {},
                 [](const Config& c) { EXPECT_EQ(c.App.Port, 7002); }},
        // ./config/config.yaml is also an extra file, so it lands over the main one.
        LoadCase{"both: ./config one merged over the main one",
                 {{"config.yaml", "app:\n  port: 7001\n  env: main\n"}, {"config/config.yaml", "app:\n  port: 7002\n"}},
                 {},
                 [](const Config& c) {
                   // The port comes from ./config/config.yaml, laid over the main file; env
                   // appears just in the main file and survives the merge.
                   EXPECT_EQ(c.App.Port, 7002);
                   EXPECT_EQ(c.App.Env, "main");
                 }},
        LoadCase{"a directory named config.yaml is no main file",
                 {{"config.yaml/keep", ""}, {"config/config.yaml", "app:\n  port: 7003\n"}},
                 {},
                 [](const Config& c) { EXPECT_EQ(c.App.Port, 7003); }},
        LoadCase{"keys match without regard to case",
                 {{"config.yaml", "APP:\n  Port: 7004\n  CORS_Origins: [x]\nAI:\n  API_BASE: http://h/v1\n"}},
                 {},
                 [](const Config& c) {
                   // Sections and keys were written in mixed case, such as CORS_Origins, and still
                   // reach their fields.
                   EXPECT_EQ(c.App.Port, 7004);
                   EXPECT_THAT(c.App.CORSOrigins, ElementsAre("x"));
                   EXPECT_EQ(c.AI.APIBase, "http://h/v1");
                 }},
        LoadCase{"unknown keys and sections are accepted",
                 {{"config.yaml", "app:\n  port: 7005\n  shiny: yes\nplugins:\n  a: [1, 2]\n"}},
                 {},
                 [](const Config& c) { EXPECT_EQ(c.App.Port, 7005); }},
        LoadCase{"empty main file keeps the defaults",
                 {{"config.yaml", ""}},
                 {},
                 [](const Config& c) { EXPECT_EQ(c.App.Port, 8080); }},
        LoadCase{"a key with no value keeps the default",
                 {{"config.yaml", "app:\n  port:\n  web_dir: ~\n"}},
                 {},
                 [](const Config& c) {
                   // A key with nothing after the colon and one set to ~ are both null in YAML,
                   // and neither clears the built-in value.
                   EXPECT_EQ(c.App.Port, 8080);
                   EXPECT_EQ(c.App.WebDir, "./web/dist");
                 }}));

// Extra files are merged in order of name, so 20-b.yaml beats 10-a.yaml and the port is 2222.
// extra.yml and the directory zz.yaml sort after both and would win with 3333 or 4444 if they were
// read. A broken extra file or one that is not a mapping is skipped, whereas the same content in
// the main file makes Load fail.
INSTANTIATE_TEST_SUITE_P(
    ConfigExtraFiles, ConfigLoadCases,
    ::testing::Values(LoadCase{"later name wins, .yml and broken files ignored",
                               {{"config/10-a.yaml", "app:\n  port: 1111\n"},
                                {"config/15-broken.yaml", "app: [unclosed\n"},
                                {"config/20-b.yaml", "app:\n  port: 2222\n"},
                                {"config/30-list.yaml", "- not\n- a mapping\n"},
                                {"config/extra.yml", "app:\n  port: 3333\n"},
                                {"config/zz.yaml/inner.yaml", "app:\n  port: 4444\n"}},
                               {},
                               [](const Config& c) { EXPECT_EQ(c.App.Port, 2222); }},
                      LoadCase{"extra files over the main file",
                               {{"config.yaml", "app:\n  port: 1000\n"}, {"config/a.yaml", "app:\n  port: 1001\n"}},
                               {},
                               [](const Config& c) { EXPECT_EQ(c.App.Port, 1001); }},
                      LoadCase{"sections merge key by key, lists replace whole",
                               {{"config.yaml",
                                 "app:\n  env: main\n  cors_origins: [a, b, c]\ntranscoder:\n  preset: slow\n"},
                                {"config/10.yaml", "app:\n  port: 1002\n  cors_origins: [d]\n"}},
                               {},
                               [](const Config& c) {
                                 // The port is named in the extra file alone, while env and preset
                                 // below come from the main file untouched.
                                 EXPECT_EQ(c.App.Port, 1002);
                                 EXPECT_EQ(c.App.Env, "main");
                                 EXPECT_EQ(c.Transcoder.Preset, "slow");
                                 // The list d stands alone: [a, b, c] from the main file is
                                 // replaced, not extended.
                                 EXPECT_THAT(c.App.CORSOrigins, ElementsAre("d"));
                               }}));

// A port of 7000, unlike the default 8080, so a case can tell whether the file or the variable
// won.
const std::map<std::string, std::string> kPortFile = {{"config.yaml", "app:\n  port: 7000\n"}};

// Variables are laid over all files. The name is CORVANTA_ followed by section and key in capitals
// with underscores, so app.port is set by CORVANTA_APP_PORT.
INSTANTIATE_TEST_SUITE_P(
    ConfigEnvironment, ConfigLoadCases,
    ::testing::Values(LoadCase{"variable over the file",
                               kPortFile,
                               {{"CORVANTA_APP_PORT", "9090"}},
                               [](const Config& c) { EXPECT_EQ(c.App.Port, 9090); }},
                      LoadCase{"empty variable counts as unset",
                               kPortFile,
                               {{"CORVANTA_APP_PORT", ""}},
                               [](const Config& c) { EXPECT_EQ(c.App.Port, 7000); }},
                      LoadCase{"variable over extra files",
                               {{"config/10.yaml", "app:\n  port: 7000\n"}},
                               {{"CORVANTA_APP_PORT", "9091"}},
                               [](const Config& c) { EXPECT_EQ(c.App.Port, 9091); }},
                      LoadCase{"list split at commas, spaces kept",
                               {},
                               {{"CORVANTA_APP_CORS_ORIGINS", "https://a.example, https://b.example"}},
                               [](const Config& c) {
                                 // The space after the comma stays at the front of the second
                                 // entry; splitting does not trim.
                                 EXPECT_THAT(c.App.CORSOrigins, ElementsAre("https://a.example", " https://b.example"));
                               }},
                      LoadCase{"endpoints from the environment; empty ones keep their defaults",
                               {{"config.yaml", "endpoints:\n  bangumi_api: \"\"\n  image_hosts: []\n"}},
                               {{"CORVANTA_ENDPOINTS_TMDB_API", "http://127.0.0.1:9/3"},
                                {"CORVANTA_ENDPOINTS_IMAGE_HOSTS", "127.0.0.1:9,img.example"}},
                               [](const Config& c) {
                                 // Four sources of a value in one case: the variable sets the TMDb
                                 // address, the chat base follows its default, the empty text in
                                 // the file falls back to the built-in Bangumi address, and the
                                 // variable replaces the file's empty list.
                                 EXPECT_EQ(c.Endpoints.TMDbAPI, "http://127.0.0.1:9/3");
                                 EXPECT_EQ(c.AI.APIBase, "https://api.openai.com/v1");
                                 EXPECT_EQ(c.Endpoints.BangumiAPI, "https://api.bgm.tv");
                                 EXPECT_THAT(c.Endpoints.ImageHosts, ElementsAre("127.0.0.1:9", "img.example"));
                               }},
                      LoadCase{"ai.api_base defaults to the OpenAI endpoint",
                               {{"config.yaml", "endpoints:\n  openai_api: http://127.0.0.1:9/v1\n"}},
                               {},
                               [](const Config& c) { EXPECT_EQ(c.AI.APIBase, "http://127.0.0.1:9/v1"); }},
                      LoadCase{"empty endpoint lists fall back to the allow-list",
                               {{"config.yaml", "endpoints:\n  image_hosts: []\n"}},
                               {},
                               [](const Config& c) { EXPECT_EQ(c.Endpoints.ImageHosts.size(), 11u); }},
                      LoadCase{"lenient bool and negative int",
                               {},
                               {{"CORVANTA_APP_DEBUG", "1"},
                                {"CORVANTA_DATABASE_WAL_MODE", "false"},
                                {"CORVANTA_DATABASE_CACHE_SIZE", "-4000"}},
                               [](const Config& c) {
                                 // "1" is read as true, just as "false" is read as false below;
                                 // the failure cases show that "yes" is refused.
                                 EXPECT_TRUE(c.App.Debug);
                                 EXPECT_FALSE(c.Database.WALMode);
                                 // The sign is kept, so the text "-4000" becomes the number -4000.
                                 EXPECT_EQ(c.Database.CacheSize, -4000);
                               }},
                      LoadCase{"key without default unknown to the environment alone",
                               {},
                               {{"CORVANTA_SECRETS_TMDB_API_KEY", "k1"}, {"CORVANTA_MEDIA_MOVIES_DIR", "/m"}},
                               [](const Config& c) {
                                 // These keys have no built-in default, so a variable by itself is
                                 // not noticed. The next two cases name such a key in a file, once
                                 // with an empty text and once with no value, and then the
                                 // variable takes effect.
                                 EXPECT_EQ(c.Secrets.TMDbAPIKey, "");
                                 EXPECT_EQ(c.Media.MoviesDir, "");
                               }},
                      LoadCase{"key without default known once a file names it",
                               {{"config.yaml", "secrets:\n  tmdb_api_key: \"\"\n"}},
                               {{"CORVANTA_SECRETS_TMDB_API_KEY", "k1"}},
                               [](const Config& c) { EXPECT_EQ(c.Secrets.TMDbAPIKey, "k1"); }},
                      LoadCase{"named with no value in an extra file is enough",
                               {{"config/x.yaml", "media:\n  movies_dir:\n"}},
                               {{"CORVANTA_MEDIA_MOVIES_DIR", "/m"}},
                               [](const Config& c) { EXPECT_EQ(c.Media.MoviesDir, "/m"); }},
                      LoadCase{"deployment keys",
                               {},
                               {{"CORVANTA_SECRETS_ADMIN_INITIAL_PASSWORD", "pw"},
                                {"CORVANTA_APP_TRUSTED_PROXIES", "10.0.0.0/8"},
                                {"CORVANTA_APP_MAX_BODY_BYTES", "2048"},
                                {"CORVANTA_MEDIA_PROBE_WORKERS", "3"},
                                {"CORVANTA_MEDIA_PROBER", "ffprobe"},
                                {"CORVANTA_MEDIA_PROBE_HELPER_PATH", "/opt/probe"},
                                {"CORVANTA_MEDIA_REPROBE_UNCHANGED", "true"}},
                               [](const Config& c) {
                                 // These keys can be set by a variable with no file present. The
                                 // text is converted to suit the field: "true" to a bool, "3" and
                                 // "2048" to numbers, and a single address to a list of one.
                                 EXPECT_EQ(c.Media.Prober, "ffprobe");
                                 EXPECT_EQ(c.Media.ProbeHelperPath, "/opt/probe");
                                 EXPECT_TRUE(c.Media.ReprobeUnchanged);
                                 EXPECT_EQ(c.Secrets.AdminInitialPassword, "pw");
                                 EXPECT_THAT(c.App.TrustedProxies, ElementsAre("10.0.0.0/8"));
                                 EXPECT_EQ(c.App.MaxBodyBytes, 2048);
                                 EXPECT_EQ(c.Media.ProbeWorkers, 3);
                               }}));

// A value in a file need not have the exact YAML type of its field, as long as it converts without
// loss.
INSTANTIATE_TEST_SUITE_P(
    ConfigConversion, ConfigLoadCases,
    ::testing::Values(LoadCase{"quoted numbers and bools in a file",
                               {{"config.yaml",
                                 "app:\n  port: \"8081\"\n  debug: \"true\"\ndatabase:\n  wal_mode: 0\n"}},
                               {},
                               [](const Config& c) {
                                 // The quoted "8081" becomes a number, the quoted "true" a bool,
                                 // and the plain number 0 turns WAL mode off.
                                 EXPECT_EQ(c.App.Port, 8081);
                                 EXPECT_TRUE(c.App.Debug);
                                 EXPECT_FALSE(c.Database.WALMode);
                               }},
                      LoadCase{"a single string for a list field",
                               {{"config.yaml", "app:\n  cors_origins: \"a,b\"\n"}},
                               {},
                               [](const Config& c) { EXPECT_THAT(c.App.CORSOrigins, ElementsAre("a", "b")); }},
                      LoadCase{"an empty string for a list field",
                               {{"config.yaml", "app:\n  trusted_proxies: \"\"\n"}},
                               {},
                               [](const Config& c) { EXPECT_TRUE(c.App.TrustedProxies.empty()); }},
                      LoadCase{"numbers as text fields keep their text",
                               {{"config.yaml", "transcoder:\n  encoder: 264\n"}},
                               {},
                               [](const Config& c) { EXPECT_EQ(c.Transcoder.Encoder, "264"); }}));

// A Load that has to be refused, described by its files and variables and by how the error begins.
struct FailCase {
  std::string name;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> env;
  std::string prefix;  // the error text starts with it
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

// A separate fixture, because a parameterized fixture is tied to one parameter type and this one
// takes FailCase.
class ConfigLoadFailures : public ::testing::TestWithParam<FailCase> {};

TEST_P(ConfigLoadFailures, Fails) {
  const FailCase& c = GetParam();
  TempDir dir;
  for (const auto& [rel, content] : c.files) dir.write(rel, content);
  auto cfg = Load(dir.sources(c.env));
  // Has to stop here if Load succeeded, since there would be no error to read on the next line.
  ASSERT_FALSE(cfg);
  // The prefix names the stage and the key; what follows it is left open, as it can carry the
  // parser's own wording.
  EXPECT_THAT(cfg.error().message(), StartsWith(c.prefix));
}

// Two stages can fail. A main file that is not a YAML mapping gives "read main config", also when
// it lies in ./config, where the case uses a tab for indentation, which YAML forbids. A value that
// does not fit its field gives "decode config" with the key. The whole text has to convert, so
// "80x" is refused, and 99999999999999999999 does not fit even in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    ConfigErrors, ConfigLoadFailures,
    ::testing::Values(
        FailCase{"main file not YAML", {{"config.yaml", "app: [unclosed\n"}}, {}, "read main config: "},
        FailCase{
            "main file in ./config not YAML", {{"config/config.yaml", "app:\n\tport: 1\n"}}, {}, "read main config: "},
        FailCase{"main file not a mapping", {{"config.yaml", "- a\n- b\n"}}, {}, "read main config: "},
        FailCase{"port not a number in a file",
                 {{"config.yaml", "app:\n  port: abc\n"}},
                 {},
                 "decode config: app.port: cannot parse \"abc\""},
        FailCase{"port not a number in the environment", {}, {{"CORVANTA_APP_PORT", "80x"}}, "decode config: app.port"},
        FailCase{"bool neither true nor false", {}, {{"CORVANTA_APP_DEBUG", "yes"}}, "decode config: app.debug"},
        FailCase{"fraction for an int", {{"config.yaml", "ai:\n  timeout: 1.5\n"}}, {}, "decode config: ai.timeout"},
        FailCase{"int out of range", {}, {{"CORVANTA_APP_PORT", "99999999999999999999"}}, "decode config: app.port"},
        FailCase{"mapping for a scalar", {{"config.yaml", "app:\n  port:\n    a: 1\n"}}, {}, "decode config: app.port"},
        FailCase{"list for a text", {{"config.yaml", "app:\n  env: [a]\n"}}, {}, "decode config: app.env"},
        FailCase{"mapping inside a list",
                 {{"config.yaml", "app:\n  cors_origins:\n    - a: 1\n"}},
                 {},
                 "decode config: app.cors_origins"}));

// The built-in defaults as Load yields them: the chat API base follows endpoints.openai_api.
Config loadedDefaults() {
  // Default construction supplies the built-in values; the JWT secret is left for callers to fill
  // in, as Load generates one.
  Config c;
  c.AI.APIBase = c.Endpoints.OpenAIAPI;
  return c;
}

TEST(ConfigLoad, DefaultsWithoutAnySource) {
  TempDir dir;
  // No files and no variables are given, so whatever the result holds comes from defaults or is
  // generated.
  auto cfg = Load(dir.sources());
  ASSERT_TRUE(cfg) << cfg.error().message();
  // Starts from the defaults and takes over just the generated secret, so a stray difference in
  // any other compared field fails the check.
  Config expected = loadedDefaults();
  expected.Secrets.JWTSecret = cfg->Secrets.JWTSecret;  // generated; checked by the secret tests
  // Compares with the defaults of Config itself, so a changed default would pass here. The literal
  // values below pin the ones that matter.
  EXPECT_EQ(*cfg, expected);
  EXPECT_EQ(cfg->Database.DBPath, "./data/corvanta.db");
  EXPECT_EQ(cfg->Cache.CacheDir, "./cache");
  EXPECT_EQ(cfg->AI.APIBase, "https://api.openai.com/v1");
  EXPECT_THAT(cfg->App.TrustedProxies, ElementsAre("127.0.0.1", "::1"));
  EXPECT_EQ(cfg->App.MaxBodyBytes, 1048576);
  EXPECT_EQ(cfg->Media.ProbeWorkers, 0);
  EXPECT_EQ(cfg->Media.Prober, "helper");
  EXPECT_FALSE(cfg->Media.ReprobeUnchanged);
}

// The example file documents every key with its default, so loading it changes nothing.
TEST(ConfigLoad, ExampleFileNamesEveryKeyWithItsDefault) {
  TempDir dir;
  // The source folder comes from a macro, so the example is found whatever the working directory
  // is.
  std::ifstream in(std::string(CORVANTA_SOURCE_DIR) + "/config.example.yaml");
  ASSERT_TRUE(in);
  std::string example((std::istreambuf_iterator<char>(in)), {});
  auto tree = parseYaml(example);
  ASSERT_TRUE(tree) << tree.error().message();
  // Searches the parsed tree for each known key. Loading alone would not reveal a missing key,
  // because its default would fill the gap.
  for (const auto& key : allKeys()) EXPECT_NE(find(*tree, key), nullptr) << key << " missing from the example";

  // The same text now serves as the main file; any value in it that differs from the default shows
  // up in the comparison below.
  dir.write("config.yaml", example);
  auto cfg = Load(dir.sources());
  ASSERT_TRUE(cfg) << cfg.error().message();
  Config expected = loadedDefaults();
  expected.Secrets.JWTSecret = cfg->Secrets.JWTSecret;
  EXPECT_EQ(*cfg, expected);
}

// A key's variable alone changes the record exactly when the key has a default; one that is
// named in a file can always be set.
TEST(ConfigLoad, EnvironmentReachesEveryKeyWithADefault) {
  // Keys for which a variable alone has no effect. A new key without a default belongs in this
  // list, or the first check in the loop at the end fails for it.
  const std::set<std::string> withoutDefault = {"secrets.tmdb_api_key",
                                                "secrets.tmdb_api_proxy",
                                                "secrets.tmdb_image_proxy",
                                                "secrets.bangumi_access_token",
                                                "secrets.thetvdb_api_key",
                                                "secrets.fanart_tv_api_key",
                                                "secrets.douban_cookie",
                                                "secrets.encryption_key",
                                                "logging.output_path",
                                                "logging.enable_rotation",
                                                "cache.max_disk_usage_mb",
                                                "cache.ttl_hours",
                                                "cache.auto_cleanup",
                                                "media.movies_dir",
                                                "media.tv_dir",
                                                "media.anime_dir",
                                                "ai.api_key"};
  // Tells whether the key's variable can move the loaded configuration away from the defaults,
  // with or without the key being named in a file.
  auto changes = [](const std::string& key, bool namedInFile) {
    std::string var = "CORVANTA_" + key;
    // Turns app.max_body_bytes into CORVANTA_APP_MAX_BODY_BYTES. The cast is needed because
    // toupper is undefined for negative char values.
    for (char& c : var) c = c == '.' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
    // "1" and "0" are valid for every field type; one of them differs from any default.
    for (const char* value : {"1", "0"}) {
      // A new folder for each value, so nothing that one Load leaves on disk can influence the
      // next.
      TempDir dir;
      if (namedInFile) {
        // Splits at the first dot and names the key without a value: media.movies_dir becomes
        // "media:" with an indented "movies_dir:" below it. That makes the key known while leaving
        // its value to the variable.
        size_t dot = key.find('.');
        dir.write("config.yaml", key.substr(0, dot) + ":\n  " + key.substr(dot + 1) + ":\n");
      }
      auto cfg = Load(dir.sources({{var, value}}));
      // An EXPECT rather than an ASSERT, because ASSERT returns without a value and this lambda
      // returns bool; the next line does the leaving.
      EXPECT_TRUE(cfg) << key << ": " << cfg.error().message();
      if (!cfg) return false;
      Config expected = loadedDefaults();
      // The generated secret is copied so that it does not count as a change. For the secret's own
      // key it is not copied, as that would hide the very change being looked for.
      if (key != "secrets.jwt_secret") expected.Secrets.JWTSecret = cfg->Secrets.JWTSecret;
      // One value that makes a difference is enough. If a default equals what "1" yields, as with
      // a bool that is already true, "0" gets its turn.
      if (!(*cfg == expected)) return true;
    }
    // Both values left the configuration at its defaults, so the variable was not taken up.
    return false;
  };
  for (const auto& key : allKeys()) {
    // Without a file, the variable has to work for keys that have a default and to be ignored for
    // the listed ones; both directions are checked.
    EXPECT_EQ(changes(key, false), !withoutDefault.contains(key)) << key;
    // Once named in a file, the key has to follow its variable, whether it has a default or not.
    EXPECT_TRUE(changes(key, true)) << key;
  }
}

// The no-argument Load reads the working directory and the process environment.
TEST(ConfigLoad, ProcessWorkingDirectoryAndEnvironment) {
  TempDir dir;
  // The file sets both port and env, and the variable below sets env alone, so the result shows
  // which source supplied which value.
  dir.write("config.yaml", "app:\n  port: 7100\n  env: from-file\n");
  // Remembered because the working directory belongs to the whole process and other tests run in
  // it too.
  auto oldCwd = std::filesystem::current_path();
  ASSERT_EQ(setenv("CORVANTA_APP_ENV", "from-env", 1), 0);
  std::filesystem::current_path(dir.path());
  auto cfg = Load();
  // The directory and the variable are put back before the first check of the result, since a
  // failing ASSERT leaves the function at once and would pass both on to later tests.
  std::filesystem::current_path(oldCwd);
  unsetenv("CORVANTA_APP_ENV");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->App.Port, 7100);
  // The variable beats the file here just as it does with sources passed in.
  EXPECT_EQ(cfg->App.Env, "from-env");
  // The generated secret was written to data/.jwt_secret under the folder that was current during
  // Load, so the path is relative to the working directory.
  EXPECT_TRUE(dir.read("data/.jwt_secret").has_value());
}

}  // namespace
}  // namespace corvanta::config
