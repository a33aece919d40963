// Feature flags: the PermissionHandler routes, and the RequirePermission filter for each of
// the ten flags that guard routes (probed on routes of a test router that carry the filter
// exactly as the route table puts it: after AuthRequired, in front of the handler).
#include "api/api_fixture.h"
#include "middleware/auth.h"
#include "middleware/permission.h"
#include "service/permission_svc.h"

namespace corvanta::apitest {
namespace {

// Checks permission flags from two sides: the routes that show, change and reset a user's flags,
// and the filter that lets a request through or refuses it. Permissions provides an administrator
// and the route paths, and RequirePermissionFilter adds a separate router with one route for each
// flag in kEnforced. That router uses the same permission service as the tests, so a change made
// through the service can be compared with the filter's next answer. The two lists here are the
// expectations: kDefaultTrue names the flags that start switched on, kEnforced those to be probed.
const std::vector<std::string> kDefaultTrue = {"can_view_dashboard",  "can_play_media", "can_cast",
                                               "can_external_player", "can_favorite",   "can_view_history"};
// The flags that guard routes.
const std::vector<std::string> kEnforced = {"can_view_dashboard",   "can_play_media",    "can_cast",
                                            "can_favorite",         "can_view_history",  "can_use_ai",
                                            "can_manage_downloads", "can_view_discover", "can_manage_subscriptions",
                                            "can_manage_files"};

// A name missing from kDefaultTrue counts as off, so a new flag that starts switched on fails the
// tests until it is listed there.
bool defaultOf(const std::string& flag) {
  return std::find(kDefaultTrue.begin(), kDefaultTrue.end(), flag) != kDefaultTrue.end();
}

class Permissions : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    admin_ = makeUser("root", "admin");
    adminToken_ = tokenFor(admin_);
  }
  // The rest is appended as it stands and needs its own slash: "/reset" gives
  // /api/admin/users/<id>/permissions/reset.
  std::string path(const model::User& u, const std::string& rest = "") {
    return "/api/admin/users/" + u.ID + "/permissions" + rest;
  }
  model::User admin_;
  std::string adminToken_;
};

TEST_F(Permissions, MyPermissions) {
  auto fresh = makeUser("alice");
  auto a = call("GET", "/api/auth/permissions", "", tokenFor(fresh));
  ASSERT_EQ(a.status, 200);
  Json j = a.json();
  EXPECT_EQ(j["code"], 0);
  EXPECT_EQ(j["message"], "ok");
  // A reference into j, which is a named object and so lives until the end of the test; a
  // reference into a.json() directly would dangle.
  const Json& flags = j["data"]["permissions"];
  // Of the 19 flags, the six in kDefaultTrue are expected on and the other 13 off.
  ASSERT_EQ(flags.size(), 19u);
  std::vector<std::string> keys;
  for (auto& [k, v] : flags.items()) {
    keys.push_back(k);
    EXPECT_EQ(v, defaultOf(k)) << k;
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(j["data"]["role"], "user");
  EXPECT_EQ(j["data"]["tier"], "free");
  EXPECT_EQ(j["data"]["is_super"], false);

  // Super users: role admin, or tier plus whatever the role; their stored flags stay defaults.
  EXPECT_EQ(call("GET", "/api/auth/permissions", "", adminToken_).json()["data"]["is_super"], true);
  auto plus = makeUser("plus", "user", "plus");
  Json p = call("GET", "/api/auth/permissions", "", tokenFor(plus)).json();
  EXPECT_EQ(p["data"]["is_super"], true);
  EXPECT_EQ(p["data"]["permissions"]["can_manage_files"], false);
}

TEST_F(Permissions, AdminReadsUpdatesAndResets) {
  auto u = makeUser("alice");
  // One flag is switched against its default in each direction, and the unknown name must be
  // ignored without failing the request.
  auto put =
      call("PUT", path(u), R"({"permissions":{"can_use_ai":true,"can_cast":false,"no_such_flag":true}})", adminToken_);
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(put.json(), Json::parse(R"({"code":0,"message":"permissions updated","data":null})"));

  auto got = call("GET", path(u), "", adminToken_);
  ASSERT_EQ(got.status, 200);
  Json rec = got.json()["data"];
  EXPECT_EQ(rec["user_id"], u.ID);
  for (const auto& flag : service::PermissionFlagNames()) {
    // The two changed flags get their new values and the others their defaults, which shows that
    // an update leaves unnamed flags alone.
    bool expected = flag == "can_use_ai" ? true : flag == "can_cast" ? false : defaultOf(flag);
    EXPECT_EQ(rec[flag], expected) << flag;
  }
  EXPECT_FALSE(rec.contains("no_such_flag"));

  ASSERT_EQ(call("PUT", path(u), R"({"permissions":{"can_manage_files":true}})", adminToken_).status, 200);
  // Copied out now because rec is overwritten after the reset, when the two identifiers are
  // compared.
  const std::string id = rec["id"];
  auto reset = call("POST", path(u, "/reset"), "", adminToken_);
  EXPECT_EQ(reset.json(), Json::parse(R"({"code":0,"message":"permissions reset to default","data":null})"));
  rec = call("GET", path(u), "", adminToken_).json()["data"];
  EXPECT_EQ(rec["id"], id);  // the row keeps its identifier
  EXPECT_EQ(rec["can_manage_files"], false);
  EXPECT_EQ(rec["can_cast"], true);
  EXPECT_EQ(rec["can_use_ai"], false);
}

TEST_F(Permissions, UpdateRefusesBodiesOfAnotherShape) {
  auto u = makeUser("alice");
  // The record is kept as text and compared once after all the refused bodies, so a partial write
  // by one of them would show.
  const std::string before = json::dump(call("GET", path(u), "", adminToken_).json()["data"]);
  // The bodies cover values that are not booleans, including the number 1, a permissions value
  // that is an array or null, a missing key, empty and truncated text, and an array at the top. An
  // empty permissions object is not among them, since it is accepted.
  for (const char* body : {R"({"permissions":{"can_cast":"yes"}})", R"({"permissions":["can_cast"]})",
                           R"({"permissions":null})", "{}", "", "{", R"({"permissions":{"can_cast":1}})", "[]"}) {
    auto a = call("PUT", path(u), body, adminToken_);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.json(), Json::parse(R"({"code":40001,"message":"invalid request","data":null})")) << body;
  }
  EXPECT_EQ(json::dump(call("GET", path(u), "", adminToken_).json()["data"]), before);
}

TEST_F(Permissions, UsersWithoutStoredRecordGetFreshDefaults) {
  // Without a stored record each read makes up a new one, so the two identifiers differ while the
  // flags are the defaults.
  auto bare = makeUser("bare", "user", "free", /*withPermissions=*/false);
  Json first = call("GET", path(bare), "", adminToken_).json()["data"];
  Json second = call("GET", path(bare), "", adminToken_).json()["data"];
  EXPECT_NE(first["id"], second["id"]);  // not stored
  EXPECT_EQ(first["can_play_media"], true);
  EXPECT_EQ(count("user_permissions"), 1);  // the administrator's only
  // Updating one stores it first; any id gets a record.
  ASSERT_EQ(call("PUT", "/api/admin/users/not-a-user/permissions", R"({"permissions":{}})", adminToken_).status, 200);
  // The update named no flags and a user that does not exist, yet it stored a row: the
  // administrator's one plus this one makes 2.
  EXPECT_EQ(count("user_permissions"), 2);
}

class RequirePermissionFilter : public Permissions {
 protected:
  void SetUp() override {
    Permissions::SetUp();
    // Built after the base SetUp, because the filters are given the permission service and log
    // that it creates.
    probe_ = std::make_unique<http::Router>();
    // Signing in is checked for the whole group, ahead of the flag filter, which needs to know the
    // caller. The secret has to be the one tokenFor signs with, or every probe would end in 401.
    auto g = probe_->group("/probe", {middleware::AuthRequired(kSecret)});
    for (const auto& flag : kEnforced)
      g.GET("/" + flag, {middleware::RequirePermission(svc_->Permission, *log_, flag),
                         [](http::Ctx& c) { c.string(200, "served"); }});
  }
  // Sends the request to the probe router and not to the application's. The body is copied only
  // when the caller passes somewhere to put it.
  int probe(const std::string& flag, const std::string& token, std::string* body = nullptr) {
    auto r = http::perform(*probe_, "GET", "/probe/" + flag, {{"Authorization", "Bearer " + token}});
    if (body) *body = r.body;
    return r.status;
  }
  std::unique_ptr<http::Router> probe_;
};

TEST_F(RequirePermissionFilter, FlagsDecideForOrdinaryUsers) {
  auto u = makeUser("alice");
  const std::string token = tokenFor(u);
  // Five of the ten flags start on and five off, so both outcomes are covered. These calls also
  // load the user's flags into memory, which the second round relies on.
  for (const auto& flag : kEnforced) {
    std::string body;
    int status = probe(flag, token, &body);
    if (defaultOf(flag)) {
      EXPECT_EQ(status, 200) << flag;
    } else {
      EXPECT_EQ(status, 403) << flag;
      EXPECT_EQ(body, R"({"code":40301,"message":"forbidden"})") << flag;
    }
  }
  // Flip every enforced flag; the filter follows the stored values at once.
  std::map<std::string, bool> flipped;
  for (const auto& flag : kEnforced) flipped[flag] = !defaultOf(flag);
  ASSERT_TRUE(svc_->Permission.Update(Context::background(), u.ID, flipped));
  // The expected statuses are the reverse of the first round: can_cast was on and now gives 403,
  // can_use_ai was off and now gives 200. A stale copy in memory would fail here.
  for (const auto& flag : kEnforced) EXPECT_EQ(probe(flag, token), defaultOf(flag) ? 403 : 200) << flag;
}

// The filter answers from memory: a change made behind the service's back is not seen until
// the service itself writes (or is told to forget).
TEST_F(RequirePermissionFilter, FlagsAreReadOnceAndForgottenOnChange) {
  auto u = makeUser("alice");
  const std::string token = tokenFor(u);
  const std::string& flag = kEnforced.front();
  // The first probe loads the flags. The chosen flag is can_view_dashboard, on by default, so
  // before is 200.
  const int before = probe(flag, token);
  // Writes the opposite value straight to the table, past the service. A column name cannot be a
  // bound parameter, so the flag is joined into the statement; it comes from the constant list
  // above.
  ASSERT_TRUE(db_->exec(Context::background(), "UPDATE `user_permissions` SET `" + flag + "` = ? WHERE `user_id` = ?",
                        {!defaultOf(flag), u.ID}));
  EXPECT_EQ(probe(flag, token), before);
  // Dropping the remembered flags makes the next probe read the table, and the changed value turns
  // the answer into 403.
  svc_->Permission.InvalidateAll();
  EXPECT_NE(probe(flag, token), before);
  // The reset goes through the service, so it needs no separate InvalidateAll for the default, and
  // with it the 200, to return.
  ASSERT_TRUE(svc_->Permission.ResetToDefault(Context::background(), u.ID));
  EXPECT_EQ(probe(flag, token), before);
}

TEST_F(RequirePermissionFilter, SuperUsersPassWhateverTheirFlags) {
  auto plus = makeUser("plus", "user", "plus");
  std::map<std::string, bool> none;
  // Every probed flag is stored as false, including those on by default, so a 200 below can only
  // come from being a super user. The tier and the role are tested separately.
  for (const auto& flag : kEnforced) none[flag] = false;
  ASSERT_TRUE(svc_->Permission.Update(Context::background(), plus.ID, none));
  ASSERT_TRUE(svc_->Permission.Update(Context::background(), admin_.ID, none));
  for (const auto& flag : kEnforced) {
    EXPECT_EQ(probe(flag, tokenFor(plus)), 200) << flag;
    EXPECT_EQ(probe(flag, adminToken_), 200) << flag;
  }
}

TEST_F(RequirePermissionFilter, NoStoredRecordMeansDefaults) {
  auto bare = makeUser("bare", "user", "free", /*withPermissions=*/false);
  // One flag that starts on and one that starts off, so neither a blanket pass nor a blanket
  // refusal would satisfy both lines.
  EXPECT_EQ(probe("can_view_history", tokenFor(bare)), 200);
  EXPECT_EQ(probe("can_view_discover", tokenFor(bare)), 403);
  EXPECT_EQ(count("user_permissions"), 1);  // judging stores nothing
}

TEST_F(RequirePermissionFilter, StorageFailureAnswers500) {
  auto u = makeUser("alice");
  // This user has not been probed yet, so no flags are in memory and the lookup has to reach the
  // missing table.
  ASSERT_TRUE(db_->exec(Context::background(), "DROP TABLE user_permissions"));
  std::string body;
  // A failed lookup must neither let the request through nor look like an ordinary refusal.
  EXPECT_EQ(probe("can_use_ai", tokenFor(u), &body), 500);
  EXPECT_EQ(body, R"({"code":50001,"message":"internal error"})");
  EXPECT_TRUE(log_->has("get my permissions failed"));
  EXPECT_EQ(probe("can_use_ai", adminToken_), 200);  // super users are not looked up
}

}  // namespace
}  // namespace corvanta::apitest
