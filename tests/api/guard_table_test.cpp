// The guards over the route table: every guarded route refuses a caller without a token,
// every administrator route refuses a signed-in non-administrator, both before the handler
// runs (nothing is written) and without a "data" key; the open routes need no token.
#include "api/api_fixture.h"
#include "support/fake_http_service.h"

namespace corvanta::apitest {
namespace {

// Runs the route tables against callers of rising rights: without a token, signed in, and
// administrator. withID puts a real user ID into the path, so a request that slipped past a guard
// would find something to change, and snapshot and userState, taken before and after, show that
// nothing did. A further pair of tests covers the open routes and the router's answers to a wrong
// method or a trailing slash. A route is checked only if it has a row here, so new guarded routes
// must be added by hand.
struct Route {
  const char* method;
  const char* path;  // ":id" is replaced by a real user id
  const char* body;
};

// Groups 3 to 6 of the route table as far as they exist.
const Route kSignedIn[] = {
    {"GET", "/api/me", ""},
    {"PATCH", "/api/me", R"({"email":"x@example.com"})"},
    {"POST", "/api/me/password", R"({"old_password":"secret-pass","new_password":"another-pass"})"},
    {"POST", "/api/me/logout", ""},
    {"GET", "/api/auth/permissions", ""},
    {"GET", "/api/media/:id/play-urls", ""},
    {"GET", "/api/img?url=https%3A%2F%2Fimage.tmdb.org%2Ft%2Fp%2Fw500%2Fx.jpg", ""},
    {"GET", "/api/discover/trending", ""},
    {"GET", "/api/discover/popular", ""},
    {"GET", "/api/ws", ""},
    {"GET", "/api/events", ""},
    {"GET", "/api/stats", ""},
    {"GET", "/api/files", ""},
    {"GET", "/api/storage", ""},
    {"GET", "/api/downloads", ""},
    {"POST", "/api/downloads", R"({"url":"magnet:?xt=urn:btih:aa"})"},
    {"GET", "/api/subscriptions", ""},
    {"POST", "/api/subscriptions", R"({"name":"n","feed_url":"http://x"})"},
    {"DELETE", "/api/subscriptions/:id", ""},
    {"POST", "/api/subscriptions/:id/run", ""},
    {"GET", "/api/download-clients", ""},
    {"GET", "/api/download-clients/:id", ""},
    {"GET", "/api/scheduler/tasks", ""},
    {"GET", "/api/scheduler/status", ""},
    {"GET", "/api/notify-channels", ""},
    {"GET", "/api/notify-channels/types", ""},
    {"GET", "/api/notify-channels/:id", ""},
    {"GET", "/api/ai/status", ""},
    {"POST", "/api/ai/search", R"({"query":"x"})"},
    {"GET", "/api/ai/recommend", ""},
    {"GET", "/api/dlna/devices", ""},
    {"POST", "/api/dlna/cast", R"({"control_url":"http://10.0.0.1/c","media_url":"http://m/a"})"},
    {"GET", "/emby/System/Info", ""},
    {"GET", "/emby/Users", ""},
    {"GET", "/emby/Users/:id/Views", ""},
    {"GET", "/emby/Users/:id/Items", ""},
    {"GET", "/emby/Items/:id/PlaybackInfo", ""},
    {"POST", "/emby/Sessions/Logout", ""},
    {"GET", "/emby/Users/:id/Items/x", ""},
    {"POST", "/emby/Items/:id/PlaybackInfo", "{}"},
    {"GET", "/emby/Videos/:id/stream", ""},
    {"GET", "/emby/Videos/:id/stream.mkv", ""},
    {"GET", "/emby/UserViews", ""},
    {"GET", "/emby/Items", ""},
    {"GET", "/emby/Items/:id", ""},
    {"GET", "/emby/Items/:id/Images/Primary", ""},
    {"POST", "/emby/Sessions/Playing", R"({"ItemId":"x"})"},
    {"POST", "/emby/Sessions/Playing/Progress", R"({"ItemId":"x"})"},
    {"POST", "/emby/Sessions/Playing/Stopped", R"({"ItemId":"x"})"},
    {"POST", "/emby/Sessions/Capabilities/Full", "{}"},
    {"POST", "/emby/Users/:id/FavoriteItems/x", ""},
    {"DELETE", "/emby/Users/:id/FavoriteItems/x", ""},
    {"POST", "/emby/UserFavoriteItems/x", ""},
    {"DELETE", "/emby/UserFavoriteItems/x", ""},
    {"GET", "/emby/Videos/:id/hls/index.m3u8", ""},
    {"GET", "/emby/Videos/:id/hls/seg_000.ts", ""},
};

// These rows also take part in the test without a token, so a route listed here needs no second
// row in kSignedIn. A row placed in the wrong table fails: an open-to-users route here would not
// answer 403 to an ordinary caller.
const Route kAdmin[] = {
    {"POST", "/api/duplicates/scan", ""},
    {"POST", "/api/duplicates/unmark", ""},
    {"DELETE", "/api/downloads/:id", ""},
    {"POST", "/api/downloads/reload", ""},
    {"POST", "/api/download-clients", R"({"name":"n","type":"aria2","host":"http://127.0.0.1:1"})"},
    {"PUT", "/api/download-clients/:id", R"({"name":"n"})"},
    {"DELETE", "/api/download-clients/:id", ""},
    {"POST", "/api/download-clients/:id/test", ""},
    {"POST", "/api/scheduler/tasks/:id/run", ""},
    {"POST", "/api/notify-channels", R"({"name":"n","type":"bark","config":{"device_key":"k"}})"},
    {"PUT", "/api/notify-channels/:id", R"({"name":"n"})"},
    {"DELETE", "/api/notify-channels/:id", ""},
    {"POST", "/api/notify-channels/:id/test", ""},
    {"GET", "/api/admin/users", ""},
    {"PATCH", "/api/admin/users/:id/role", R"({"role":"admin"})"},
    {"DELETE", "/api/admin/users/:id", ""},
    {"GET", "/api/admin/users/:id/emby-devices", ""},
    {"DELETE", "/api/admin/users/:id/emby-devices/x", ""},
    {"GET", "/api/admin/settings", ""},
    {"PUT", "/api/admin/settings", R"({"key":"qbittorrent.url","value":"http://x"})"},
    {"GET", "/api/admin/logs", ""},
    {"POST", "/api/admin/notify/test", R"({"title":"t","body":"b"})"},
    {"GET", "/api/admin/backups", ""},
    {"POST", "/api/admin/backups", ""},
    {"DELETE", "/api/admin/backups", ""},
    {"POST", "/api/admin/backups/restore", ""},
    {"POST", "/api/admin/media/:id/organize", ""},
    {"POST", "/api/admin/libraries/:id/organize", ""},
    {"GET", "/api/admin/scheduler", ""},
    {"POST", "/api/admin/scheduler/:id/run", ""},
    {"GET", "/api/admin/users/:id/permissions", ""},
    {"PUT", "/api/admin/users/:id/permissions", R"({"permissions":{"can_manage_files":true}})"},
    {"POST", "/api/admin/users/:id/permissions/reset", ""},
    {"GET", "/api/admin/api-configs", ""},
    {"GET", "/api/admin/api-configs/tmdb", ""},
    {"PUT", "/api/admin/api-configs/tmdb", R"({"api_key":"new-key"})"},
    {"DELETE", "/api/admin/api-configs/tmdb", ""},
    {"GET", "/api/api-config", ""},
    {"GET", "/api/api-config/providers/list", ""},
    {"GET", "/api/api-config/tmdb", ""},
    {"GET", "/api/api-config/tmdb/effective", ""},
    {"POST", "/api/api-config/bangumi", R"({"api_key":"new-key"})"},
    {"DELETE", "/api/api-config/bangumi", ""},
    {"POST", "/api/api-config/bangumi/test", ""},
};

// Replaces the first ":id" (3 characters) in its own copy of the path and returns a path without
// one unchanged. With id "7", "/api/admin/users/:id/role" becomes "/api/admin/users/7/role".
// Media, subscription and task routes receive the user ID as well, so for them it need not name an
// existing record.
std::string withID(std::string path, const std::string& id) {
  if (auto at = path.find(":id"); at != std::string::npos) path.replace(at, 3, id);
  return path;
}

class GuardTable : public ApiTest {
 protected:
  // The download queue's Web UI: a stand-in that accepts everything, so the administrator
  // passing the guards gets a normal answer from the download routes.
  void SetUp() override {
    ApiTest::SetUp();
    cfg_.Endpoints.QBittorrent = webui_.baseUrl();
    rebuild();
  }
  // As a member it is constructed before SetUp runs, so its address can be read there, and it
  // lives as long as the test.
  testing::FakeHttpService webui_{[](http::Ctx& c) { c.string(200, "Ok."); }};

  // Everything a handler of these routes could write.
  std::vector<int64_t> snapshot() {
    // Row counts reveal inserts and deletes but not a row edited in place; userState covers that
    // for the victim. Two snapshots are compared position by position, so the order of the tables
    // has no meaning beyond being fixed.
    return {count("users"), count("settings"), count("user_permissions"), count("refresh_tokens"),
            count("access_logs"), count("notify_channels"), count("api_configs"), count("download_tasks"),
            count("subscriptions"), count("download_clients")};
  }
  // Joins the fields that the role, profile and password routes could change, so that one string
  // comparison covers them. EXPECT does not stop the function, and ASSERT cannot be used in one
  // that returns a value, so the return tests the pointer again and gives "" for a missing user.
  std::string userState(const std::string& id) {
    auto u = repo_->User.FindByID(Context::background(), id);
    EXPECT_TRUE(u && *u);
    return u && *u ? (*u)->Role + "/" + (*u)->Email + "/" + (*u)->PasswordHash : "";
  }
};

TEST_F(GuardTable, EveryGuardedRouteRefusesWithoutToken) {
  auto victim = makeUser("victim");
  // Stores a permission value that an update or reset slipping past the guard could overwrite; it
  // is read back at the end.
  ASSERT_TRUE(svc_->Permission.Update(Context::background(), victim.ID, {{"can_cast", false}}));
  // Taken after the setup has written its rows, so a later difference can only come from the
  // requests.
  auto before = snapshot();
  auto state = userState(victim.ID);
  std::vector<Route> all(std::begin(kSignedIn), std::end(kSignedIn));
  all.insert(all.end(), std::begin(kAdmin), std::end(kAdmin));
  for (const auto& r : all) {
    // No token is passed, so both tables must stop at the same first guard, the administrator
    // routes included.
    auto a = call(r.method, withID(r.path, victim.ID), r.body);
    EXPECT_EQ(a.status, 401) << r.method << " " << r.path;
    EXPECT_EQ(a.body, R"({"code":40101,"message":"missing token"})") << r.method << " " << r.path;
  }
  // One comparison after the loop covers all the routes together. Since access_logs is among the
  // counts, the refused requests must not add log rows either.
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(userState(victim.ID), state);
  auto perm = svc_->Permission.GetByUserID(Context::background(), victim.ID);
  // The count of user_permissions would not notice a changed flag, hence this separate look at its
  // value.
  EXPECT_FALSE(perm->CanCast);
}

TEST_F(GuardTable, EveryAdminRouteRefusesNonAdministrator) {
  auto victim = makeUser("victim");
  // Tier "plus" makes a super user for feature flags, but not an administrator.
  for (const char* tier : {"free", "plus"}) {
    // Both callers exist in the same database by the second round, so the tier is made part of the
    // name to keep the names distinct.
    auto caller = makeUser(std::string("caller-") + tier, "user", tier);
    const std::string token = tokenFor(caller);
    // The snapshot belongs inside the loop: each round creates a caller, and one taken before the
    // loop would be a user short.
    auto before = snapshot();
    auto state = userState(victim.ID);
    for (const auto& r : kAdmin) {
      auto a = call(r.method, withID(r.path, victim.ID), r.body, token);
      // The caller has a valid token, so the refusal is 403 with its own code, not the 401 of a
      // missing token.
      EXPECT_EQ(a.status, 403) << r.method << " " << r.path << " " << tier;
      EXPECT_EQ(a.body, R"({"code":40301,"message":"admin only"})") << r.method << " " << r.path;
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(userState(victim.ID), state);
  }
}

TEST_F(GuardTable, AdministratorPassesEveryAdminGuard) {
  // The tier is "free", so the role alone must open these routes. The administrator is a separate
  // account from the victim, because rows in the table change the victim's role and delete it,
  // which must not affect the caller.
  auto admin = makeUser("root", "admin", "free");
  auto victim = makeUser("victim");
  const std::string token = tokenFor(admin);
  // The handlers really run here, one after another on the same data. Once the row that deletes
  // the user has succeeded, later rows with :id name an account that is gone, so reordering the
  // table can change individual answers.
  for (const auto& r : kAdmin) {
    auto a = call(r.method, withID(r.path, victim.ID), r.body, token);
    // The exact status depends on the handler: a user ID passed as a download or media ID may well
    // be unknown, for example. So the test only rules out the two guard refusals and, below,
    // server errors.
    EXPECT_NE(a.status, 401) << r.method << " " << r.path;
    EXPECT_NE(a.status, 403) << r.method << " " << r.path;
    EXPECT_LT(a.status, 500) << r.method << " " << r.path << " " << a.body;
  }
}

TEST_F(GuardTable, OpenRoutesNeedNoToken) {
  EXPECT_EQ(call("GET", "/api/health").status, 200);
  EXPECT_EQ(call("GET", "/api/version").status, 200);
  // Each answers with its own refusal of the empty request, not the guard's.
  auto login = call("POST", "/api/auth/login", R"({"username":"nobody","password":"x"})");
  EXPECT_EQ(login.status, 401);
  // The status is the same 401 the guard gives, so the body has to tell them apart: the guard
  // answers with "code" and "message", the login handler with "error".
  EXPECT_EQ(login.json(), Json::parse(R"({"error":"invalid credentials"})"));
  auto reg = call("POST", "/api/auth/register", R"({"username":"u"})");
  // The password is missing, so the handler rejects the input; 400 also shows that the request
  // reached it.
  EXPECT_EQ(reg.status, 400);
  EXPECT_TRUE(reg.json().contains("error"));
  auto refresh = call("POST", "/api/auth/refresh", "");
  EXPECT_EQ(refresh.status, 400);
  // An empty body gives code 40001, distinct from the guard's 40101.
  EXPECT_EQ(refresh.json()["code"], 40001);
  EXPECT_EQ(call("GET", "/emby/System/Info/Public").status, 200);
  auto emby = call("POST", "/emby/Users/AuthenticateByName", R"({"Username":"nobody","Pw":"x"})");
  EXPECT_EQ(emby.status, 401);
  // As with the ordinary login, the "error" body marks this 401 as the handler's own.
  EXPECT_EQ(emby.json(), Json::parse(R"({"error":"invalid credentials"})"));
}

TEST_F(GuardTable, WrongMethodAndTrailingSlash) {
  auto me = makeUser("me");
  // The token is valid, so the guard cannot be what answers. The path exists for other methods,
  // yet the reply is the plain-text 404, not a 405.
  auto del = call("DELETE", "/api/me", "", tokenFor(me));
  EXPECT_EQ(del.status, 404);
  EXPECT_EQ(del.body, "404 page not found");
  auto slash = call("GET", "/api/me/", "", tokenFor(me));
  // The path with the slash is not served directly; the client is redirected to the same path
  // without it.
  EXPECT_EQ(slash.status, 301);
  EXPECT_EQ(slash.header("Location"), "/api/me");
}

}  // namespace
}  // namespace corvanta::apitest
