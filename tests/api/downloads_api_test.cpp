// The download queue and subscription routes through the real router and guards, with the
// download queue pointed at a fake qBittorrent Web UI through the settings routes. The guards
// themselves are in guard_table_test.
#include <thread>

#include "api/api_fixture.h"
#include "service/downloads.h"
#include "support/fake_http_service.h"
#include "support/fake_qbittorrent.h"
#include "support/server_process.h"

namespace corvanta::apitest {
namespace {

using testing::FakeQBittorrent;

// Exercises the download queue and the subscriptions over HTTP, with fake services in place of the
// Web UI and the feeds. Settings are saved through the admin route and take effect in the queue on
// a reload, so a test that needs a working Web UI calls connect() first. Results are checked on
// three sides: the answer, the database rows and the requests the fake received. Most calls use an
// ordinary user who was granted the two management flags.
const std::string kMagnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=item";

class DownloadRoutes : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The base URL before the settings are read: a port where nothing listens.
    cfg_.Endpoints.QBittorrent = "http://127.0.0.1:" + std::to_string(testing::freePort());
    rebuild();
    root = makeUser("root", "admin");
    admin = tokenFor(root);
    alice = makeUser("alice");
    // Alice stays an ordinary user: what she may do in these tests comes from these two flags, not
    // from a role.
    ASSERT_TRUE(svc_->Permission.Update(Context::background(), alice.ID,
                                        {{"can_manage_downloads", true}, {"can_manage_subscriptions", true}}));
    user = tokenFor(alice);
  }
  // Goes through the route and not the repository, so that the password takes the real path of
  // encryption. The ASSERT leaves only this helper; a calling test runs on after a failure.
  void setting(const std::string& key, const std::string& value) {
    ASSERT_EQ(callJSON("PUT", "/api/admin/settings", {{"key", key}, {"value", value}}, admin).status, 204);
  }
  // Points the queue at the fake through the settings, then reloads.
  void connect() {
    setting("qbittorrent.url", webui.baseUrl());
    setting("qbittorrent.username", "user");
    setting("qbittorrent.password", "pw-secret-9");
    ASSERT_EQ(call("POST", "/api/downloads/reload", "", admin).status, 204);
  }

  // Must hold the same credentials that connect() saves, or the queue's login is refused.
  FakeQBittorrent webui{"user", "pw-secret-9"};
  model::User root, alice;
  std::string admin, user;
};

TEST_F(DownloadRoutes, FlagsGuardTheirRoutes) {
  connect();
  const std::pair<const char*, const char*> flagged[] = {
      {"GET", "/api/downloads"},        {"POST", "/api/downloads"},         {"GET", "/api/subscriptions"},
      {"POST", "/api/subscriptions"},   {"DELETE", "/api/subscriptions/x"}, {"POST", "/api/subscriptions/x/run"},
      {"GET", "/api/download-clients"}, {"GET", "/api/download-clients/x"},
  };
  const std::string plain = tokenFor(makeUser("plain"));
  const std::string plus = tokenFor(makeUser("plus", "user", "plus"));  // a super user
  for (const auto& [method, path] : flagged) {
    // One body serves all the routes: url for a download, name and feed_url for a subscription.
    auto refused = call(method, path, R"({"url":"magnet:?xt=urn:btih:cc","name":"n","feed_url":"http://x"})", plain);
    EXPECT_EQ(refused.status, 403) << method << " " << path;
    EXPECT_EQ(refused.body, R"({"code":40301,"message":"forbidden"})") << method << " " << path;
    auto passed = call(method, path, R"({"url":"magnet:?xt=urn:btih:cc","name":"n","feed_url":"http://x"})", plus);
    // Only 401 and 403 are ruled out. The id x does not exist and the feed cannot be relied on, so
    // the handlers may well answer with other errors once the guard has let the request through.
    EXPECT_NE(passed.status, 403) << method << " " << path;
    EXPECT_NE(passed.status, 401) << method << " " << path;
  }
  // Both users sent the POST to /api/downloads. One row shows that the refused request was stopped
  // before it stored anything.
  EXPECT_EQ(count("download_tasks"), 1);  // the super user's addition only
}

TEST_F(DownloadRoutes, SettingsApplyOnlyAfterReload) {
  // Nothing read yet: the built-in base URL, where nothing of ours listens.
  setting("qbittorrent.url", webui.baseUrl());
  setting("qbittorrent.username", "user");
  setting("qbittorrent.password", "pw-secret-9");
  auto before = callJSON("POST", "/api/downloads", {{"url", kMagnet}}, user);
  EXPECT_EQ(before.status, 400);
  // The new address is saved but not in use: the addition failed against the old one and the fake
  // saw no request.
  EXPECT_EQ(webui.http().requests().size(), 0u);
  ASSERT_EQ(call("POST", "/api/downloads/reload", "", admin).status, 204);
  auto added = callJSON("POST", "/api/downloads", {{"url", kMagnet}}, user);
  ASSERT_EQ(added.status, 200) << added.body;
  auto task = added.json();
  // The owner comes from the token; the request body names no user.
  EXPECT_EQ(task["user_id"], alice.ID);
  EXPECT_EQ(task["source"], "qbittorrent");
  EXPECT_EQ(task["url"], kMagnet);
  EXPECT_EQ(task["save_path"], "");
  EXPECT_EQ(task["status"], "queued");
  EXPECT_EQ(task["progress"], 0);
  // The stored password was encrypted by the settings route and decrypted for the login.
  EXPECT_EQ(webui.count("/api/v2/auth/login"), 1u);
  EXPECT_EQ(log_->text().find("pw-secret-9"), std::string::npos);
  // The audit entry of the addition.
  auto audit = svc_->Audit.Recent(Context::background());
  ASSERT_TRUE(audit);
  ASSERT_FALSE(audit->empty());
  EXPECT_EQ(audit->front().Action, "download.add");
  EXPECT_EQ(audit->front().Target, kMagnet);
  EXPECT_EQ(audit->front().UserID, alice.ID);
}

TEST_F(DownloadRoutes, ListAddAndTasks) {
  // Without a reachable Web UI the rows still come, with null torrents.
  setting("qbittorrent.url", "");
  ASSERT_EQ(call("POST", "/api/downloads/reload", "", admin).status, 204);
  // An empty task list means there are no rows, while null torrents mean the Web UI could not be
  // asked; clients can tell the two apart.
  EXPECT_EQ(call("GET", "/api/downloads", "", user).body, R"({"tasks":[],"torrents":null})");
  EXPECT_EQ(call("GET", "/api/tasks", "", user).body, R"({"transcodes":[],"torrents":null})");
  auto unreachable = callJSON("POST", "/api/downloads", {{"url", kMagnet}}, user);
  EXPECT_EQ(unreachable.status, 400);
  EXPECT_EQ(unreachable.json(), Json::parse(R"({"error":"qbittorrent base url not configured"})"));

  connect();
  ASSERT_EQ(callJSON("POST", "/api/downloads", {{"url", kMagnet}}, user).status, 200);
  ASSERT_EQ(callJSON("POST", "/api/downloads", {{"url", "magnet:?xt=urn:btih:22"}, {"save_path", "/d"}}, admin).status,
            200);
  auto list = call("GET", "/api/downloads", "", user).json();
  ASSERT_EQ(list["tasks"].size(), 2u);
  EXPECT_EQ(list["tasks"][0]["user_id"], root.ID);  // every user's rows, newest first
  EXPECT_EQ(list["tasks"][0]["save_path"], "/d");
  ASSERT_EQ(list["torrents"].size(), 2u);
  // The torrents come in the order the fake lists them, first added first, the reverse of the task
  // rows.
  EXPECT_EQ(list["torrents"][0]["name"], kMagnet);
  // This user has no management flag: /api/tasks shows the torrents to an account that
  // /api/downloads would refuse.
  auto tasks = call("GET", "/api/tasks", "", tokenFor(makeUser("nobody"))).json();
  EXPECT_EQ(tasks["torrents"].size(), 2u);

  // The first three bodies fail validation and never reach the Web UI. The last two are refused by
  // it with status 200 and the text "Fails.", so success has to be judged by the body and not by
  // the status.
  struct Case {
    std::string body;
    std::string error;
  } refused[] = {
      {R"({"url":""})", "Key: 'addDownloadReq.URL' Error:Field validation for 'URL' failed on the 'required' tag"},
      {"{}", "Key: 'addDownloadReq.URL' Error:Field validation for 'URL' failed on the 'required' tag"},
      {R"({"url":5})", "cannot unmarshal number into addDownloadReq.url of type string"},
      {R"({"url":"bad:link"})", "qbittorrent add: 200: Fails."},
      {"{\"url\":\"" + kMagnet + "\"}", "qbittorrent add: 200: Fails."},  // already held
  };
  for (const auto& r : refused) {
    auto a = call("POST", "/api/downloads", r.body, user);
    EXPECT_EQ(a.status, 400) << r.body;
    EXPECT_EQ(a.json()["error"], r.error) << r.body;
  }
  // Refused additions leave no row behind: the two accepted ones are still the only ones.
  EXPECT_EQ(count("download_tasks"), 2);
}

TEST_F(DownloadRoutes, DeleteKeepsFilesUnlessExactlyTrue) {
  connect();
  // Deleting files cannot be undone, so any spelling other than lower-case "true" keeps them.
  for (const char* value : {"TRUE", "True", "1", "", "true"})
    EXPECT_EQ(call("DELETE", std::string("/api/downloads/abc?delete_files=") + value, "", admin).status, 204);
  EXPECT_EQ(call("DELETE", "/api/downloads/abc", "", admin).status, 204);
  std::vector<std::string> bodies;
  // Collects what the Web UI was really told, in order: five requests with a value and one without
  // the parameter. Only the fifth, "true", asks for the files to be deleted.
  for (const auto& r : webui.http().requests())
    if (r.path == "/api/v2/torrents/delete") bodies.push_back(r.body);
  const std::string keep = "deleteFiles=false&hashes=abc", drop = "deleteFiles=true&hashes=abc";
  EXPECT_EQ(bodies, (std::vector<std::string>{keep, keep, keep, keep, drop, keep}));
  // The login still succeeds and everything else gets 400, so the error below comes from the
  // deletion and not from signing in.
  webui.http().setResponder([](http::Ctx& c) { c.string(c.path() == "/api/v2/auth/login" ? 200 : 400, "Ok."); });
  ASSERT_EQ(call("POST", "/api/downloads/reload", "", admin).status, 204);
  auto failed = call("DELETE", "/api/downloads/abc", "", admin);
  // The Web UI's 400 is passed on as a 500 with the original status in the text: the caller's
  // request was not at fault.
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"qbittorrent delete: 400"})");
}

TEST_F(DownloadRoutes, Subscriptions) {
  connect();
  // Serves a feed with one item at /rss and 404 elsewhere, which gives the second subscription a
  // feed that fails.
  testing::FakeHttpService feeds([](http::Ctx& c) {
    if (c.path() != "/rss") return c.string(404, "");
    c.data(
        200, "application/rss+xml",
        R"(<rss version="2.0"><channel><item><title>A</title><guid>g1</guid><link>magnet:?xt=urn:btih:a1</link></item>)"
        R"(</channel></rss>)");
  });
  auto created = callJSON("POST", "/api/subscriptions", {{"name", "A"}, {"feed_url", feeds.baseUrl() + "/rss"}}, user);
  ASSERT_EQ(created.status, 200) << created.body;
  auto sub = created.json();
  EXPECT_EQ(sub["user_id"], alice.ID);
  EXPECT_EQ(sub["enabled"], true);  // absent means true
  EXPECT_EQ(sub["filter"], "");
  // The field is left out until the first run, not sent as null or empty.
  EXPECT_FALSE(sub.contains("last_run_at"));
  auto off = callJSON("POST", "/api/subscriptions",
                      {{"name", "B"}, {"feed_url", feeds.baseUrl() + "/none"}, {"enabled", false}}, user);
  ASSERT_EQ(off.status, 200);
  EXPECT_EQ(off.json()["enabled"], false);

  auto list = call("GET", "/api/subscriptions", "", user).json();
  ASSERT_EQ(list["items"].size(), 2u);
  // Newest first, so A is at index 1 further down.
  EXPECT_EQ(list["items"][0]["name"], "B");

  const std::string id = sub["id"];
  EXPECT_EQ(call("POST", "/api/subscriptions/" + id + "/run", "", user).body, R"({"queued":1})");
  // The feed serves the same single item again, and an item already queued is not queued twice.
  EXPECT_EQ(call("POST", "/api/subscriptions/" + id + "/run", "", user).body, R"({"queued":0})");
  EXPECT_TRUE(call("GET", "/api/subscriptions", "", user).json()["items"][1].contains("last_run_at"));
  // B is disabled, yet a run by hand still fetches its feed: the error is the feed's 404 and not a
  // refusal.
  auto failed = call("POST", "/api/subscriptions/" + std::string(off.json()["id"]) + "/run", "", user);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.json()["error"], "rss " + feeds.baseUrl() + "/none: 404");
  auto missing = call("POST", "/api/subscriptions/no-such-id/run", "", user);
  // An unknown subscription gives 500 here, not 404; clients see the repository's message.
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, R"({"error":"record not found"})");

  // An empty name, a missing feed_url and no body at all.
  for (const char* body : {R"({"name":"","feed_url":"http://x"})", R"({"name":"x"})", ""}) {
    auto bad = call("POST", "/api/subscriptions", body, user);
    EXPECT_EQ(bad.status, 400) << body;
    EXPECT_TRUE(bad.json().contains("error")) << body;
  }
  auto del = call("DELETE", "/api/subscriptions/" + id, "", user);
  EXPECT_EQ(del.status, 204);
  EXPECT_EQ(del.body, "");
  // Deleting an unknown id answers 204 as well, so a repeated delete does no harm.
  EXPECT_EQ(call("DELETE", "/api/subscriptions/no-such-id", "", user).status, 204);
  // B is left; deleting A did not touch it.
  EXPECT_EQ(call("GET", "/api/subscriptions", "", user).json()["items"].size(), 1u);
  EXPECT_EQ(call("POST", "/api/subscriptions/" + id + "/run", "", user).status, 500);  // deleted
}

}  // namespace
}  // namespace corvanta::apitest
