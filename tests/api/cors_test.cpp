// CORS as every answer carries it: allow-all with an empty list, echo with credentials for a
// listed origin, nothing for others; OPTIONS ends any request with 204 before the guards.
#include "api/api_fixture.h"

namespace corvanta::apitest {
namespace {

// Sends requests with a chosen Origin through the fixture's call() and compares the CORS headers
// of the answers. Two tests run on the fixture's own configuration; the one with listed origins
// edits cfg_ and calls rebuild() before its first request. The method and header lists are
// expected whatever the origin, so one helper checks them for all tests.
class Cors : public ApiTest {
 protected:
  // An empty origin sends no Origin header at all, so "" in the tables below stands for a request
  // without one. Token and body stay empty: these requests are unauthenticated.
  Answer from(const std::string& method, const std::string& path, const std::string& origin) {
    http::Headers h;
    if (!origin.empty()) h.emplace("Origin", origin);
    return call(method, path, "", "", h);
  }
  void expectMethodsAndHeaders(const Answer& a, const std::string& what) {
    EXPECT_EQ(a.header("Access-Control-Allow-Methods"), "GET, POST, PUT, PATCH, DELETE, OPTIONS") << what;
    EXPECT_EQ(a.header("Access-Control-Allow-Headers"), "Authorization, Content-Type, X-Requested-With") << what;
  }
};

TEST_F(Cors, EmptyListAllowsEveryOrigin) {
  for (const auto& [path, origin] :
       std::vector<std::pair<std::string, std::string>>{{"/api/health", ""},
                                                        {"/api/health", "https://a.example"},
                                                        {"/api/me", "https://b.example"},
                                                        {"/nowhere", ""}}) {
    // The status is left unchecked, as the headers must be there on refused and unknown paths too.
    auto a = from("GET", path, origin);
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*") << path;
    EXPECT_EQ(a.header("Access-Control-Allow-Credentials"), "") << path;
    expectMethodsAndHeaders(a, path);
  }
}

TEST_F(Cors, ListedOriginsOnly) {
  // The padded entry must match the bare origin sent below, so surrounding spaces are dropped from
  // entries.
  cfg_.App.CORSOrigins = {"  https://app.example ", "*"};
  rebuild();
  auto listed = from("GET", "/api/health", "https://app.example");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.header("Access-Control-Allow-Origin"), "https://app.example");
  EXPECT_EQ(listed.header("Access-Control-Allow-Credentials"), "true");
  // Tells caches that the answer depends on Origin, so that one origin's copy is not served to
  // another.
  EXPECT_EQ(listed.header("Vary"), "Origin");

  // Near misses: a host in other case, a trailing slash, no header. The request is still answered
  // 200; only the permission is absent.
  for (const char* other : {"https://evil.example", "https://APP.example", "https://app.example/", ""}) {
    auto a = from("GET", "/api/health", other);
    EXPECT_EQ(a.status, 200) << other;
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "") << other;
    EXPECT_EQ(a.header("Access-Control-Allow-Credentials"), "") << other;
    expectMethodsAndHeaders(a, other);
  }
  // "*" in the list is an ordinary entry.
  EXPECT_EQ(from("GET", "/api/health", "*").header("Access-Control-Allow-Origin"), "*");
}

TEST_F(Cors, OptionsAnswers204OnAnyPathWithoutAuthentication) {
  for (const char* path :
       {"/api/health", "/api/me", "/api/admin/users", "/api/admin/users/x/role", "/api/none", "/x"}) {
    auto a = from("OPTIONS", path, "https://a.example");
    EXPECT_EQ(a.status, 204) << path;
    EXPECT_EQ(a.body, "") << path;
    expectMethodsAndHeaders(a, path);
  }
}

}  // namespace
}  // namespace corvanta::apitest
