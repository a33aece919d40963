// The download-client routes (envelope answers, Chinese messages, the default-flag rules, the
// encrypted password and extra settings) and the registry behind them: hot add and update in
// the background, removal on delete, the connection test, LoadAll over the enabled rows. The
// clients are fake qBittorrent Web UIs; the adapters themselves meet the real programs in
// the unit tests.
#include <thread>

#include "api/api_fixture.h"
#include "model/download_client.h"
#include "service/download_manager_svc.h"
#include "support/fake_qbittorrent.h"
#include "support/server_process.h"

namespace corvanta::apitest {
namespace {

using testing::FakeQBittorrent;

// Drives the client routes as an administrator and then looks behind them, at the stored row, the
// registry and the log. A create or update answers as soon as the row is saved, while the login to
// the client runs in the background, so the tests wait with registered() or logged() before they
// check its outcome. Both waits are polls with a time limit. The fake Web UI accepts a single pair
// of credentials, which lets a test choose between a login that works and one that fails.
class DownloadClientRoutes : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    admin = tokenFor(makeUser("root", "admin"));
  }
  // Returns the "data" part of the envelope. A status other than 200 is recorded as a failure but
  // does not stop the test.
  Json create(const Json& body) {
    auto a = callJSON("POST", "/api/download-clients", body, admin);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()["data"];
  }
  // Uses the credentials webui accepts, so the background login succeeds and the client gets
  // registered.
  Json qbitClient(const std::string& name, bool isDefault = false) {
    return create({{"name", name},
                   {"type", "qbittorrent"},
                   {"host", webui.baseUrl()},
                   {"username", "user"},
                   {"password", "pw-9"},
                   {"is_default", isDefault}});
  }
  // Reads the row from the repository, which shows the sealed Password and Extra that the routes
  // leave out. A missing row fails the test and yields an empty client, so that nothing is
  // dereferenced.
  model::DownloadClient stored(const std::string& id) {
    auto row = repo_->DownloadClient.FindByID(Context::background(), id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : model::DownloadClient();
  }
  // Waits (bounded) for the background registration of id to show.
  bool registered(const std::string& id, bool want = true) {
    // At most 500 rounds of 10 ms, about 5 seconds. With want = false the same loop waits for the
    // id to disappear.
    for (int i = 0; i < 500; ++i) {
      auto ids = svc_->DownloadMgr.RegisteredIDs();
      if ((std::find(ids.begin(), ids.end(), id) != ids.end()) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool logged(const std::string& msg) {
    // Same limit as registered(). The message is looked up once more after the loop, so running
    // out of time gives false.
    for (int i = 0; i < 500 && !log_->has(msg); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return log_->has(msg);
  }

  FakeQBittorrent webui{"user", "pw-9"};
  std::string admin;
};

TEST_F(DownloadClientRoutes, CreateStoresSecretsSealedAndRegistersInTheBackground) {
  auto created = create({{"name", "box"},
                         {"type", "qbittorrent"},
                         {"host", webui.baseUrl()},
                         {"username", "user"},
                         {"password", "pw-9"},
                         {"extra", {{"zone", "b"}, {"category", "tv"}}}});
  const std::string id = created["id"];
  EXPECT_EQ(created["name"], "box");
  EXPECT_EQ(created["is_default"], false);
  EXPECT_EQ(created["enabled"], true);
  EXPECT_FALSE(created.contains("password"));
  EXPECT_FALSE(created.contains("extra"));
  auto row = stored(id);
  EXPECT_TRUE(row.Password.starts_with("enc:v1:")) << row.Password;
  EXPECT_TRUE(row.Extra.starts_with("enc:v1:")) << row.Extra;
  // The keys were sent as zone, category and are stored sorted, which makes the comparison with an
  // exact string possible.
  EXPECT_EQ(svc_->Crypto.Decrypt(row.Extra), R"({"category":"tv","zone":"b"})");

  // ConfigOf has something to return only after the background login, hence the wait. The registry
  // holds the settings decrypted, unlike the row.
  ASSERT_TRUE(registered(id));
  auto cfg = svc_->DownloadMgr.ConfigOf(id);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Password, "pw-9");
  EXPECT_EQ(cfg->Extra, (std::map<std::string, std::string>{{"category", "tv"}, {"zone", "b"}}));

  for (const char* path : {"/api/download-clients", "/api/download-clients/:id"}) {
    std::string p = path;
    // The id is known only at run time, so the three characters ":id" are replaced by it; the list
    // path has none and stays as it is.
    if (auto at = p.find(":id"); at != std::string::npos) p.replace(at, 3, id);
    auto a = call("GET", p, "", admin);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.json()["code"], 0);
    EXPECT_EQ(a.json()["message"], "ok");
    // Neither the plain password nor its sealed form may appear in an answer.
    EXPECT_EQ(a.body.find("pw-9"), std::string::npos);
    EXPECT_EQ(a.body.find("enc:v1:"), std::string::npos);
  }
  EXPECT_EQ(log_->text().find("pw-9"), std::string::npos);

  auto bad = callJSON("POST", "/api/download-clients", {{"name", "x"}, {"type", "deluge"}, {"host", "h"}}, admin);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json(), Json::parse(R"({"code":40001,"message":"Key: 'createClientReq.Type' Error:Field validation )"
                                    R"(for 'Type' failed on the 'oneof' tag","data":null})"));
}

TEST_F(DownloadClientRoutes, DefaultFlagRules) {
  auto a = qbitClient("a", true);
  // Creating a second default takes the flag from the first, so that one default remains.
  auto b = qbitClient("b", true);
  auto list = call("GET", "/api/download-clients", "", admin).json()["data"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "a");  // oldest first
  EXPECT_EQ(list[0]["is_default"], false);
  EXPECT_EQ(list[1]["is_default"], true);
  // false changes nothing; true moves the flag.
  const std::string bid = b["id"], aid = a["id"];
  EXPECT_EQ(
      callJSON("PUT", "/api/download-clients/" + bid, {{"is_default", false}}, admin).json()["data"]["is_default"],
      true);
  ASSERT_EQ(callJSON("PUT", "/api/download-clients/" + aid, {{"is_default", true}}, admin).status, 200);
  EXPECT_TRUE(stored(aid).IsDefault);
  EXPECT_FALSE(stored(bid).IsDefault);
}

TEST_F(DownloadClientRoutes, UpdateChangesOnlyWhatIsSent) {
  auto c = create({{"name", "c"},
                   {"type", "qbittorrent"},
                   {"host", webui.baseUrl()},
                   {"username", "user"},
                   {"password", "pw-9"},
                   {"extra", {{"k", "v"}}}});
  const std::string id = c["id"];
  ASSERT_TRUE(registered(id));
  // Kept to compare the sealed strings themselves: equal ones show that the update left the stored
  // secrets alone.
  const auto before = stored(id);
  // An empty extra object counts as not sent, like the empty password; only the name changes.
  auto renamed = callJSON("PUT", "/api/download-clients/" + id,
                          {{"name", "renamed"}, {"password", ""}, {"extra", Json::object()}}, admin);
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.json()["message"], "ok");
  EXPECT_EQ(renamed.json()["data"]["name"], "renamed");
  auto after = stored(id);
  EXPECT_EQ(after.Password, before.Password);  // an empty password keeps the stored one
  EXPECT_EQ(after.Extra, before.Extra);
  EXPECT_EQ(after.Host, before.Host);

  // A wrong password: saved and answered 200; the re-registration fails in the background.
  ASSERT_EQ(callJSON("PUT", "/api/download-clients/" + id, {{"password", "wrong"}}, admin).status, 200);
  EXPECT_TRUE(logged("failed to hot-update download client"));
  // The failed login also ends the earlier registration, so the client is not left running on its
  // old password.
  EXPECT_TRUE(registered(id, false));
  // The row keeps the new password although the login with it failed: saving does not depend on
  // the client being reachable.
  EXPECT_TRUE(svc_->Crypto.Decrypt(stored(id).Password) == "wrong");
  // Disabling is stored; an unknown type or id is refused.
  EXPECT_EQ(callJSON("PUT", "/api/download-clients/" + id, {{"enabled", false}}, admin).json()["data"]["enabled"],
            false);
  EXPECT_EQ(callJSON("PUT", "/api/download-clients/" + id, {{"type", "deluge"}}, admin).status, 400);
  auto missing = callJSON("PUT", "/api/download-clients/no-such-id", {{"name", "x"}}, admin);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"code":40401,"message":"客户端不存在","data":null})");
}

TEST_F(DownloadClientRoutes, TestAndDelete) {
  // A client whose host is down is stored and answered 200; only the warning shows it.
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::freePort());
  auto down = create({{"name", "down"}, {"type", "aria2"}, {"host", dead}, {"password", "aria2-secret-77"}});
  const std::string downID = down["id"];
  EXPECT_TRUE(logged("failed to hot-add download client"));
  // The failure has been logged, so an empty registry is the result of the attempt and not a task
  // still on its way.
  EXPECT_TRUE(svc_->DownloadMgr.RegisteredIDs().empty());
  auto failed = call("POST", "/api/download-clients/" + downID + "/test", "", admin);
  EXPECT_EQ(failed.status, 400);
  // The envelope has a code of its own, 50201, beside the HTTP status 400.
  EXPECT_EQ(failed.json()["code"], 50201);
  EXPECT_TRUE(std::string(failed.json()["message"]).starts_with("连接测试失败: POST " + dead + "/jsonrpc: "))
      << failed.body;
  EXPECT_TRUE(failed.json()["data"].is_null());
  // The failed connection was logged and reported, yet the client's secret must not have reached
  // the log.
  EXPECT_EQ(log_->text().find("aria2-secret-77"), std::string::npos);

  auto up = qbitClient("up");
  const std::string upID = up["id"];
  // Wait for the registration before deleting. Otherwise the registry could be empty below just
  // because the client had not been added yet.
  ASSERT_TRUE(registered(upID));
  EXPECT_EQ(call("POST", "/api/download-clients/" + upID + "/test", "", admin).body,
            R"({"code":0,"message":"连接成功","data":null})");
  auto deleted = call("DELETE", "/api/download-clients/" + upID, "", admin);
  EXPECT_EQ(deleted.body, R"({"code":0,"message":"已删除","data":null})");
  EXPECT_TRUE(svc_->DownloadMgr.RegisteredIDs().empty());  // removed before the answer
  // A deleted id must answer exactly like one that never existed, for reading, deleting and
  // testing.
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"DELETE", "/api/download-clients/" + upID},
                                                        {"DELETE", "/api/download-clients/no-such-id"},
                                                        {"GET", "/api/download-clients/" + upID},
                                                        {"POST", "/api/download-clients/no-such-id/test"}}) {
    auto a = call(method, path, "", admin);
    EXPECT_EQ(a.status, 404) << method << " " << path;
    EXPECT_EQ(a.body, R"({"code":40401,"message":"客户端不存在","data":null})");
  }
}

TEST_F(DownloadClientRoutes, SlowCheckDoesNotUndoALaterChange) {
  // The Web UI takes a while to accept a login: the background check is still running when
  // the client is deleted, and when it is changed twice in a row.
  testing::FakeHttpService slow([](http::Ctx& c) {
    // Only a login with the password "first" is held for 300 ms; others are answered at once. The
    // password thus decides which background check finishes late.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(c.body().find("password=first") != std::string::npos ? 300 : 0));
    c.string(200, "Ok.");
  });
  auto deleted = create({{"name", "d"}, {"type", "qbittorrent"}, {"host", slow.baseUrl()}, {"password", "first"}});
  // The delete arrives while the 300 ms login is pending. When that login succeeds, it must not
  // register the deleted client.
  ASSERT_EQ(call("DELETE", "/api/download-clients/" + std::string(deleted["id"]), "", admin).status, 200);
  // "second" is accepted without delay, so the client is registered before the two changes begin.
  auto changed = create({{"name", "c"}, {"type", "qbittorrent"}, {"host", slow.baseUrl()}, {"password", "second"}});
  const std::string id = changed["id"];
  ASSERT_TRUE(registered(id));
  ASSERT_EQ(callJSON("PUT", "/api/download-clients/" + id, {{"password", "first"}}, admin).status, 200);
  // "third" is sent while the check of "first" is still held, so its own check can finish earlier.
  // The late success of "first" must then not replace the newer settings.
  ASSERT_EQ(callJSON("PUT", "/api/download-clients/" + id, {{"password", "third"}}, admin).status, 200);
  // Twice the 300 ms delay, so that the held logins have ended. Looking earlier could pass before
  // a late result had the chance to do harm.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // Exactly one id: the deleted client has not come back.
  EXPECT_EQ(svc_->DownloadMgr.RegisteredIDs(), std::vector<std::string>{id});
  EXPECT_EQ(svc_->DownloadMgr.ConfigOf(id)->Password, "third");
}

TEST_F(DownloadClientRoutes, LoadAllTakesTheEnabledReachableRows) {
  auto on = qbitClient("on");
  auto off = qbitClient("off");
  // This row has no username and a wrong password, so its login is refused both now and in
  // LoadAll.
  auto broken = create({{"name", "broken"}, {"type", "qbittorrent"}, {"host", webui.baseUrl()}, {"password", "bad"}});
  const std::string onID = on["id"], offID = off["id"], brokenID = broken["id"];
  ASSERT_EQ(callJSON("PUT", "/api/download-clients/" + offID, {{"enabled", false}}, admin).status, 200);
  model::DownloadClient odd;  // a type no adapter serves, stored behind the API's back
  odd.Name = "odd";
  odd.Type = "deluge";
  odd.Host = "http://x";
  ASSERT_TRUE(repo_->DownloadClient.Create(Context::background(), odd));
  // Let the background tasks settle, then start from a fresh registry as at boot.
  ASSERT_TRUE(registered(onID));
  ASSERT_TRUE(logged("failed to hot-add download client"));
  rebuild();
  // Succeeds as a whole although two of the rows cannot be used: a bad row is logged and skipped.
  ASSERT_TRUE(svc_->DownloadMgr.LoadAll(Context::background()));
  EXPECT_EQ(svc_->DownloadMgr.RegisteredIDs(), std::vector<std::string>{onID});
  // Of the four rows, "odd" gives this message, "broken" the next one and "on" the last; "off" is
  // disabled and gives none of them.
  EXPECT_EQ(log_->named("unknown download client type").size(), 1u);
  auto failures = log_->named("failed to initialize download client");
  ASSERT_EQ(failures.size(), 1u);
  // The warning has to name the row, so that an administrator can tell which client failed.
  EXPECT_NE(failures[0].line().find(brokenID), std::string::npos);
  EXPECT_NE(failures[0].line().find("qbittorrent login failed: Fails."), std::string::npos);
  EXPECT_EQ(log_->named("download client initialized").size(), 1u);
}

}  // namespace
}  // namespace corvanta::apitest
