// The administrators' account routes: user list, role changes, deletion, the settings store
// with its encrypted credential keys, and the audit log.
#include "api/api_fixture.h"
#include "repository/record_store.h"
#include "service/audit.h"
#include "service/crypto.h"

namespace corvanta::apitest {
namespace {

// Tests start with one stored account, root, so counts and lists below include it. The requests
// carry its token to act as an administrator.
class Admin : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    admin_ = makeUser("root", "admin");
    token_ = tokenFor(admin_);
  }
  // Reads the setting from the repository instead of the route, so a test sees the stored form and
  // not the masked one. The result is dereferenced unchecked, so use it where the lookup must
  // succeed.
  std::string storedSetting(const std::string& key) { return *repo_->Setting.Get(Context::background(), key); }
  model::User admin_;
  std::string token_;
};

TEST_F(Admin, ListsLiveUsersNewestFirst) {
  auto a = makeUser("a");
  auto b = makeUser("b");
  auto gone = makeUser("gone");
  // The deleted user is the newest one, so it would head the list if deleted rows were not left
  // out.
  ASSERT_TRUE(repo_->User.Delete(Context::background(), gone.ID));
  auto list = call("GET", "/api/admin/users", "", token_);
  ASSERT_EQ(list.status, 200);
  std::vector<std::string> names;
  for (const auto& u : list.json()) {
    names.push_back(u["username"]);
    EXPECT_FALSE(u.contains("password_hash"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "root"}));
}

TEST_F(Admin, RoleChanges) {
  auto u = makeUser("alice");
  const std::string path = "/api/admin/users/" + u.ID + "/role";
  // The capital letter and trailing space are deliberate: the role is normalized before it is
  // checked and stored, so "Admin " becomes "admin".
  auto promoted = call("PATCH", path, R"({"role":"Admin "})", token_);
  ASSERT_EQ(promoted.status, 200);
  EXPECT_EQ(promoted.json()["role"], "admin");

  auto owner = call("PATCH", path, R"({"role":"owner"})", token_);
  EXPECT_EQ(owner.status, 400);
  EXPECT_EQ(owner.json(), Json::parse(R"({"error":"role must be admin or user"})"));
  // An empty role fails the required check, which answers with a different message from the one
  // for an unknown role.
  auto missing = call("PATCH", path, R"({"role":""})", token_);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json()["error"],
            "Key: 'adminUpdateRoleReq.Role' Error:Field validation for 'Role' failed on the 'required' tag");
  // Neither refused request changed the stored role; it is still the one set by the promotion
  // above.
  EXPECT_EQ((*repo_->User.FindByID(Context::background(), u.ID))->Role, "admin");

  // An unknown id is not an error here: the answer is 200 with a JSON null body.
  auto nobody = call("PATCH", "/api/admin/users/no-such-id/role", R"({"role":"user"})", token_);
  EXPECT_EQ(nobody.status, 200);
  EXPECT_EQ(nobody.body, "null");

  // Even the last administrator may demote themselves; the token keeps its role until renewed.
  auto self = call("PATCH", "/api/admin/users/" + admin_.ID + "/role", R"({"role":"user"})", token_);
  EXPECT_EQ(self.json()["role"], "user");
}

TEST_F(Admin, DeleteIsSoftAndIdempotent) {
  auto u = makeUser("alice");
  auto del = call("DELETE", "/api/admin/users/" + u.ID, "", token_);
  EXPECT_EQ(del.status, 204);
  EXPECT_EQ(del.body, "");
  // The dereference unwraps the call's result; the value inside is empty because this lookup skips
  // soft-deleted users.
  EXPECT_FALSE(*repo_->User.FindByID(Context::background(), u.ID));
  // The two rows are root and alice.
  EXPECT_EQ(count("users"), 2);  // the row stays, soft-deleted
  EXPECT_EQ(call("DELETE", "/api/admin/users/" + u.ID, "", token_).status, 204);
  EXPECT_EQ(call("DELETE", "/api/admin/users/no-such-id", "", token_).status, 204);
}

TEST_F(Admin, CredentialSettingsAreEncryptedAndMasked) {
  // The table mixes a long credential, a very short one, an empty one and a plain URL, because
  // each is stored or shown differently.
  const std::vector<std::pair<std::string, std::string>> puts = {
      {"qbittorrent.password", "hunter2-long-password"},
      {"notify.telegram.bot_token", "short"},
      {"notify.bark.key", ""},
      {"qbittorrent.url", "http://127.0.0.1:8080"},
      {"notify.wechat.sendkey", "SCT123456789"},
  };
  for (const auto& [k, v] : puts) {
    auto a = callJSON("PUT", "/api/admin/settings", Json{{"key", k}, {"value", v}}, token_);
    EXPECT_EQ(a.status, 204) << k;
  }
  EXPECT_TRUE(storedSetting("qbittorrent.password").starts_with("enc:v1:"));
  EXPECT_TRUE(storedSetting("notify.telegram.bot_token").starts_with("enc:v1:"));
  EXPECT_TRUE(storedSetting("notify.wechat.sendkey").starts_with("enc:v1:"));
  // An empty credential is stored as an empty string, without the encryption prefix.
  EXPECT_EQ(storedSetting("notify.bark.key"), "");
  EXPECT_EQ(storedSetting("qbittorrent.url"), "http://127.0.0.1:8080");
  EXPECT_EQ(svc_->Crypto.Decrypt(storedSetting("qbittorrent.password")), "hunter2-long-password");

  // A credential stored in plain text before encryption existed is still shown masked.
  ASSERT_TRUE(repo_->Setting.Set(Context::background(), "notify.bark.key", "plain-old-key"));

  auto list = call("GET", "/api/admin/settings", "", token_);
  ASSERT_EQ(list.status, 200);
  std::map<std::string, std::string> shown;
  for (const auto& s : list.json()) {
    EXPECT_TRUE(s.contains("updated_at"));
    // Collecting by key makes the checks independent of list order. A key absent from the answer
    // reads as an empty string and fails its comparison.
    shown[s["key"]] = s["value"];
  }
  // Masking works on the decrypted value and keeps the first and last four characters, so
  // "hunter2-long-password" shows as "hunt...word". The five characters of "short" would nearly
  // all be revealed that way, so they are replaced entirely by "***".
  EXPECT_EQ(shown["qbittorrent.password"], "hunt...word");
  EXPECT_EQ(shown["notify.telegram.bot_token"], "***");
  EXPECT_EQ(shown["notify.wechat.sendkey"], "SCT1...6789");
  EXPECT_EQ(shown["notify.bark.key"], "plai...-key");
  EXPECT_EQ(shown["qbittorrent.url"], "http://127.0.0.1:8080");
  EXPECT_EQ(list.body.find("hunter2"), std::string::npos);

  // Writing the same key again replaces it; an empty value is allowed.
  EXPECT_EQ(call("PUT", "/api/admin/settings", R"({"key":"qbittorrent.url","value":""})", token_).status, 204);
  EXPECT_EQ(storedSetting("qbittorrent.url"), "");
  auto noKey = call("PUT", "/api/admin/settings", R"({"value":"x"})", token_);
  EXPECT_EQ(noKey.status, 400);
  EXPECT_EQ(noKey.json()["error"],
            "Key: 'settingReq.Key' Error:Field validation for 'Key' failed on the 'required' tag");
}

TEST_F(Admin, LogsShowTheNewest200) {
  // One transaction: 205 separate commits would only make the test slow.
  ASSERT_TRUE(db_->transaction(Context::background(), [&](database::Tx& tx) -> Status {
    for (int i = 0; i < 205; ++i) {
      model::AccessLog e;
      e.UserID = admin_.ID;
      e.Action = "library.delete";
      e.Target = "lib-" + std::to_string(i);
      // Returning the failed status ends the loop early and makes the surrounding assertion fail,
      // so the test does not go on with too few rows.
      if (auto st = repository::insertRecord(tx, Context::background(), e); !st) return st;
    }
    return ok();
  }));
  auto logs = call("GET", "/api/admin/logs", "", token_);
  ASSERT_EQ(logs.status, 200);
  Json j = logs.json();
  ASSERT_EQ(j.size(), 200u);
  // Targets run from lib-0 to lib-204, newest first, so index 199 holds 204 - 199 = lib-5, and
  // lib-0 to lib-4 fall outside the limit.
  EXPECT_EQ(j[0]["target"], "lib-204");
  EXPECT_EQ(j[199]["target"], "lib-5");
}

TEST_F(Admin, AuditWriteFailureIsLoggedNotRaised) {
  Context cancelled = Context::withCancel(Context::background());
  // Cancelling before the call makes the write fail without damaging the database, so the row
  // count can still be read afterwards.
  cancelled.cancel();
  svc_->Audit.Record(cancelled, admin_.ID, "auth.login", "root", "127.0.0.1", "");
  EXPECT_EQ(count("access_logs"), 0);
  EXPECT_TRUE(log_->has("audit write failed"));
}

}  // namespace
}  // namespace corvanta::apitest
