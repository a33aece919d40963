// Outside input that must not cost storage or memory out of proportion, or tell anything
// about the accounts: declared sizes, control characters, the sign-in body limit and the
// time a failed sign-in takes.
#include <time.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "api/api_fixture.h"

namespace corvanta::apitest {
namespace {

std::string tag(const std::string& record, const std::string& field, const std::string& rule) {
  return "Key: '" + record + "." + field + "' Error:Field validation for '" + field + "' failed on the '" + rule +
         "' tag";
}

class HostileInput : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    admin_ = tokenFor(makeUser("root", "admin"));
  }
  std::string admin_;
};

TEST_F(HostileInput, DeclaredSizesAndControlCharactersAreEnforcedWhereRecordsAreWritten) {
  const std::string n64(64, 'u'), n65(65, 'u'), n128(128, 'n'), n129(129, 'n');
  struct Case {
    const char* name;
    std::string method, target;
    Json body;
    int status;
    std::string error;  // "" when accepted
  } cases[] = {
      {"user name at its size", "POST", "/api/auth/register", {{"username", n64}, {"password", "secret1"}}, 200, ""},
      {"user name over its size", "POST", "/api/auth/register", {{"username", n65}, {"password", "secret1"}}, 400,
       tag("registerReq", "Username", "max")},
      {"user name counted in characters", "POST", "/api/auth/register",
       {{"username", std::string(32, 'x') + std::string(16, 'x') + "进进进进进进进进进进进进进进进进"},
        {"password", "secret1"}},
       200, ""},
      {"user name with a NUL", "POST", "/api/auth/register", {{"username", std::string("nul\0admin", 9)}, {"password", "secret1"}},
       400, tag("registerReq", "Username", "printable")},
      {"e-mail over its size", "PATCH", "/api/me", {{"email", n129}}, 400, tag("ProfileUpdate", "Email", "max")},
      {"library name over its size", "POST", "/api/libraries", {{"name", n129}, {"path", "/tmp"}, {"type", "movie"}},
       400, tag("createLibraryReq", "Name", "max")},
      {"library path with a line break", "POST", "/api/libraries", {{"name", "n"}, {"path", "/tmp\nx"}}, 400,
       tag("createLibraryReq", "Path", "printable")},
      {"library type over its size", "POST", "/api/libraries", {{"name", "n"}, {"path", "/tmp"}, {"type", std::string(17, 't')}},
       400, tag("createLibraryReq", "Type", "max")},
      {"playlist name at its size", "POST", "/api/playlists", {{"name", n128}}, 200, ""},
      {"playlist name over its size", "POST", "/api/playlists", {{"name", n129}}, 400,
       tag("createPlaylistReq", "Name", "max")},
      {"setting key over its size", "PUT", "/api/admin/settings", {{"key", n129}, {"value", "v"}}, 400,
       tag("settingReq", "Key", "max")},
      {"stream title over its size", "POST", "/api/strm/import",
       {{"library_id", "l"}, {"title", std::string(256, 't')}, {"url", "http://a/b"}}, 400,
       tag("importSTRMReq", "Title", "max")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = std::vector{count("users"), count("libraries"), count("playlists"), count("settings"), count("media")};
    auto a = callJSON(c.method, c.target, c.body, admin_);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (!c.error.empty()) {
      EXPECT_EQ(a.json()["error"], c.error);
      EXPECT_EQ(before, (std::vector{count("users"), count("libraries"), count("playlists"), count("settings"),
                                     count("media")}));
    }
  }
}

TEST_F(HostileInput, SignInRoutesTakeSmallBodiesOnly) {
  std::string padded = Json{{"username", "root"}, {"password", "x"}, {"pad", std::string(16 << 10, ' ')}}.dump();
  for (const char* route : {"/api/auth/login", "/api/auth/register", "/api/auth/refresh"}) {
    auto big = call("POST", route, padded);
    EXPECT_EQ(big.status, 413) << route;
    EXPECT_EQ(big.body, "") << route;
  }
  std::string fits = Json{{"username", "root"}, {"password", "wrong"}, {"pad", std::string(15 << 10, ' ')}}.dump();
  EXPECT_EQ(call("POST", "/api/auth/login", fits).status, 401);
  // Nesting anywhere is refused as any body that does not decode.
  auto nested = call("PATCH", "/api/me", std::string(100000, '['), admin_);
  EXPECT_EQ(nested.status, 400);
  EXPECT_EQ(nested.json()["error"], "json: nesting deeper than 64 levels");
}

// CPU time of the calling thread: the in-process router answers on it, and unlike the wall
// clock it does not depend on what else the machine is doing.
std::chrono::nanoseconds threadCPU() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// A sign-in for a name that does not exist costs the same bcrypt work as a wrong password, so
// the answer time tells nothing about which names exist.
TEST_F(HostileInput, UnknownUserTakesAsLongAsAWrongPassword) {
  ASSERT_EQ(callJSON("POST", "/api/auth/register", {{"username", "known"}, {"password", "secret1"}}).status, 200);
  auto slowest = [&](const std::string& user) {
    std::chrono::nanoseconds best = std::chrono::hours(1);
    for (int i = 0; i < 3; ++i) {
      auto start = threadCPU();
      auto a = callJSON("POST", "/api/auth/login", {{"username", user}, {"password", "not-the-password"}});
      best = std::min(best, threadCPU() - start);
      EXPECT_EQ(a.status, 401);
      EXPECT_EQ(a.json()["error"], "invalid credentials");
    }
    return best;
  };
  auto known = slowest("known"), unknown = slowest("nobody-by-this-name");
  // Without the equalising hash the unknown name answered about 40 times faster.
  EXPECT_GT(unknown * 3, known) << "unknown " << unknown.count() << " ns, known " << known.count() << " ns";
}

}  // namespace
}  // namespace corvanta::apitest
