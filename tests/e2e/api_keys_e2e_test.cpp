// The real binary seeds the admin key store at start, and a second start on the same data
// adds nothing and keeps what an administrator changed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/server_process.h"

using namespace corvanta::testing;
using Json = nlohmann::json;

namespace {

// Returns an empty string when the login fails, so the error body is not searched for a token. The
// check is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
std::string signIn(int port) {
  auto login = httpRequest(port, "POST", "/api/auth/login", {{"Content-Type", "application/json"}},
                           R"({"username":"admin","password":"keys-e2e-password"})");
  EXPECT_EQ(login.status, 200) << login.body;
  return login.status == 200 ? Json::parse(login.body)["tokens"]["access_token"].get<std::string>() : "";
}

TEST(ApiKeysE2E, SeededOnceAtStart) {
  TempDir dir;
  // Both starts get the same environment, so the second one is offered the same seed values again.
  // The TMDB address points at the local machine.
  const std::map<std::string, std::string> env = {{"ADMIN_INITIAL_PASSWORD", "keys-e2e-password"},
                                                  {"CORVANTA_APP_WEB_DIR", ""},
                                                  {"CORVANTA_ENDPOINTS_TMDB_API", "http://127.0.0.1:9/3"}};
  {
    // The inner block ends the first server before another one opens the same data folder.
    ServerProcess srv(dir.path(), env);
    ASSERT_TRUE(srv.waitListening()) << srv.stderrText();
    const std::string auth = "Bearer " + signIn(srv.port());
    auto tmdb = httpRequest(srv.port(), "GET", "/api/admin/api-configs/tmdb", {{"Authorization", auth}});
    ASSERT_EQ(tmdb.status, 200) << tmdb.body;
    // Shows that the seeded row took its address from the environment.
    EXPECT_EQ(Json::parse(tmdb.body)["base_url"], "http://127.0.0.1:9/3");
    auto put = httpRequest(srv.port(), "PUT", "/api/admin/api-configs/tmdb",
                           {{"Authorization", auth}, {"Content-Type", "application/json"}},
                           R"({"api_key":"e2e-tmdb-key-1234","enabled":false})");
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(srv.stop(SIGTERM), 0);
    EXPECT_EQ(srv.stderrText().find("api config seed failed"), std::string::npos);
  }
  ServerProcess again(dir.path(), env);
  ASSERT_TRUE(again.waitListening()) << again.stderrText();
  auto list = httpRequest(again.port(), "GET", "/api/admin/api-configs", {{"Authorization", "Bearer " + signIn(again.port())}});
  ASSERT_EQ(list.status, 200);
  Json items = Json::parse(list.body)["items"];
  // A second seeding that added rows would raise this count above six.
  EXPECT_EQ(items.size(), 6u);
  for (const auto& row : items)
    if (row["provider"] == "tmdb") {
      // The administrator's change outlives the restart; seeding again must not reset the row.
      EXPECT_EQ(row["enabled"], false);
      // The mask keeps the first four and last four characters of the stored key, "e2e-" and
      // "1234", with four stars between them.
      EXPECT_EQ(row["masked_key"], "e2e-****1234");
    }
  EXPECT_EQ(again.stop(SIGTERM), 0);
  EXPECT_EQ(again.stderrText().find("e2e-tmdb-key-1234"), std::string::npos);
}

}  // namespace
