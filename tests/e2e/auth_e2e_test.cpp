// The real binary's account start-up: the administrator seeded from ADMIN_INITIAL_PASSWORD or
// the fallback setting, or a warning and a server that still runs; signing in over HTTP with
// both token carriers; and no password or token in the process log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/server_process.h"

using namespace corvanta::testing;
using Json = nlohmann::json;

namespace {

// Parse exceptions are turned off, so malformed text gives a discarded value. Indexing that value
// by key still throws, so a reply that is not JSON fails the test at the first lookup rather than
// here.
Json parse(const std::string& s) { return Json::parse(s, nullptr, false); }

// The headers are taken by value so that the content type can be added here; it replaces one the
// caller passed.
HttpReply postJSON(int port, const std::string& target, const std::string& body,
                   std::map<std::string, std::string> headers = {}) {
  headers["Content-Type"] = "application/json";
  return httpRequest(port, "POST", target, headers, body);
}

TEST(AuthE2E, SeedsTheAdministratorAndSignsInOverHTTP) {
  TempDir dir;
  const std::string password = "e2e-initial-password";
  ServerProcess srv(dir.path(), {{"ADMIN_INITIAL_PASSWORD", password}, {"CORVANTA_APP_WEB_DIR", ""}});
  ASSERT_TRUE(srv.waitListening()) << srv.stderrText();
  // The log is searched once, without waiting, so this also requires the seeding message to be
  // written before the server counts as listening.
  EXPECT_NE(srv.stderrText().find("default admin created"), std::string::npos);

  auto login = postJSON(srv.port(), "/api/auth/login", R"({"username":"admin","password":")" + password + R"("})");
  ASSERT_EQ(login.status, 200) << login.body;
  // The conversion to a string throws when the field is absent, which is why the status is
  // asserted first, with the body as the message.
  const std::string token = parse(login.body)["tokens"]["access_token"];
  const std::string refresh = parse(login.body)["tokens"]["refresh_token"];

  auto me = httpRequest(srv.port(), "GET", "/api/me", {{"Authorization", "Bearer " + token}});
  ASSERT_EQ(me.status, 200);
  Json user = parse(me.body);
  EXPECT_EQ(user["username"], "admin");
  EXPECT_EQ(user["role"], "admin");
  EXPECT_EQ(user["tier"], "plus");
  EXPECT_EQ(user["force_password_reset"], false);
  // The same token is accepted in the query when there is no Authorization header. With neither
  // carrier, the next check pins the whole error body, key order included.
  EXPECT_EQ(httpRequest(srv.port(), "GET", "/api/me?token=" + token).status, 200);
  EXPECT_EQ(httpRequest(srv.port(), "GET", "/api/me").body, R"({"code":40101,"message":"missing token"})");

  // The HTTP layer refuses oversize bodies before any handler runs.
  auto big = postJSON(srv.port(), "/api/auth/login", std::string(2 << 20, ' '));
  // 2 << 20 is 2,097,152 bytes of spaces, which is not valid JSON either, so a 413 shows that the
  // size was judged and not the content.
  EXPECT_EQ(big.status, 413);

  auto rotated = postJSON(srv.port(), "/api/auth/refresh", R"({"refresh_token":")" + refresh + R"("})");
  EXPECT_EQ(rotated.status, 200);
  // A refresh token works once: the exchange above used it up, so sending the same one again must
  // give code 40103.
  EXPECT_EQ(parse(postJSON(srv.port(), "/api/auth/refresh", R"({"refresh_token":")" + refresh + R"("})").body)["code"],
            40103);

  // The server is stopped before its log is read, so the search for secrets also covers what it
  // writes while shutting down. The access token went out in a URL above, so a log line with the
  // full query would fail it.
  EXPECT_EQ(srv.stop(SIGTERM), 0);
  const std::string log = srv.stderrText();
  for (const auto& secret : {password, token, refresh}) EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST(AuthE2E, FallbackSettingSeedsWithAForcedReset) {
  TempDir dir;
  ServerProcess srv(dir.path(), {{"ADMIN_INITIAL_PASSWORD", ""},
                                 {"CORVANTA_SECRETS_ADMIN_INITIAL_PASSWORD", "fallback-e2e-pass"},
                                 {"CORVANTA_APP_WEB_DIR", ""}});
  ASSERT_TRUE(srv.waitListening()) << srv.stderrText();
  auto login = postJSON(srv.port(), "/api/auth/login", R"({"username":"admin","password":"fallback-e2e-pass"})");
  ASSERT_EQ(login.status, 200) << login.body;
  // The flag tells the two sources apart: a password from the fallback setting must be changed,
  // while the first test expects false for one from ADMIN_INITIAL_PASSWORD.
  EXPECT_EQ(parse(login.body)["user"]["force_password_reset"], true);
  EXPECT_EQ(srv.stop(SIGTERM), 0);
  EXPECT_EQ(srv.stderrText().find("fallback-e2e-pass"), std::string::npos);
}

TEST(AuthE2E, WithoutInitialPasswordItWarnsAndServes) {
  TempDir dir;
  ServerProcess srv(
      dir.path(),
      {{"ADMIN_INITIAL_PASSWORD", ""}, {"CORVANTA_SECRETS_ADMIN_INITIAL_PASSWORD", ""}, {"CORVANTA_APP_WEB_DIR", ""}});
  ASSERT_TRUE(srv.waitListening()) << srv.stderrText();
  // Waiting for the failure message comes first, because the check below that no administrator was
  // created could otherwise pass merely by looking too early.
  EXPECT_TRUE(srv.waitForLog(R"("msg":"seed admin failed")"));
  EXPECT_EQ(srv.stderrText().find("default admin created"), std::string::npos);
  // The first account to register becomes the administrator.
  auto reg = postJSON(srv.port(), "/api/auth/register", R"({"username":"first","password":"123456"})");
  ASSERT_EQ(reg.status, 200) << reg.body;
  EXPECT_EQ(parse(reg.body)["user"]["role"], "admin");
  EXPECT_EQ(srv.stop(SIGTERM), 0);
}

}  // namespace
