// Seeding the first administrator: where the password comes from, the force-reset flag, and
// that a second start changes nothing. The environment is injected, never set.
#include "api/api_fixture.h"
#include "service/auth.h"
#include "service/permission_svc.h"

namespace corvanta::apitest {
namespace {

// Each call of seed builds a new AuthService over the fixture's configuration, log and
// repositories and runs SeedAdmin once, so two calls act as two starts on one database. The
// injected lookup answers for ADMIN_INITIAL_PASSWORD alone, and nullopt stands for a variable that
// is not set. Tests that need the fallback put it in cfg_ before they call seed. Results are then
// read from the stored row through admin, from the login route through loginStatus, and from the
// log.
class SeedAdmin : public ApiTest {
 protected:
  Status seed(std::optional<std::string> env) {
    service::AuthService auth(cfg_, *log_, *repo_, svc_->Token, svc_->Permission,
                              [env](const std::string& name) -> std::optional<std::string> {
                                return name == "ADMIN_INITIAL_PASSWORD" ? env : std::nullopt;
                              });
    return auth.SeedAdmin(Context::background());
  }
  std::optional<model::User> admin() { return *repo_->User.FindByUsername(Context::background(), "admin"); }
  int loginStatus(const std::string& password) {
    return callJSON("POST", "/api/auth/login", Json{{"username", "admin"}, {"password", password}}).status;
  }
};

TEST_F(SeedAdmin, FromTheEnvironment) {
  // Both sources are filled with different values, so the two logins below show which one was
  // used.
  cfg_.Secrets.AdminInitialPassword = "fallback-pass";
  ASSERT_TRUE(seed("env-pass-123"));
  auto a = admin();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Role, "admin");
  EXPECT_EQ(a->Tier, "plus");
  EXPECT_FALSE(a->ForcePasswordReset);
  EXPECT_TRUE(a->IsActive);
  // A bcrypt hash is 60 characters long in full, and the prefix checked next marks cost 10.
  EXPECT_EQ(a->PasswordHash.size(), 60u);
  EXPECT_TRUE(a->PasswordHash.starts_with("$2b$10$"));
  EXPECT_TRUE(*repo_->Permission.FindByUserID(Context::background(), a->ID));
  EXPECT_EQ(loginStatus("env-pass-123"), 200);
  EXPECT_EQ(loginStatus("fallback-pass"), 401);

  auto warned = log_->named("default admin created — change the password after first login");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].line().find("username=admin"), std::string::npos);
  EXPECT_NE(warned[0].line().find("password_source="), std::string::npos);
  EXPECT_EQ(log_->text().find("env-pass-123"), std::string::npos);
  EXPECT_EQ(log_->text().find(a->PasswordHash), std::string::npos);
}

TEST_F(SeedAdmin, FallbackSettingForcesAReset) {
  cfg_.Secrets.AdminInitialPassword = "fallback-pass";
  // An unset variable and an empty one must both lead to the fallback.
  for (auto env : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ASSERT_TRUE(seed(env));
    auto a = admin();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->ForcePasswordReset);
    EXPECT_EQ(loginStatus("fallback-pass"), 200);
    ASSERT_TRUE(repo_->User.Delete(Context::background(), a->ID));
    // The name stays reserved by the soft-deleted row; clear it for the next round.
    ASSERT_TRUE(db_->exec(Context::background(), "DELETE FROM users WHERE id = ?", {a->ID}));
  }
  // The same text in both places counts as the fallback.
  ASSERT_TRUE(seed("fallback-pass"));
  // The source is judged by value: the environment supplied the password, yet equality with the
  // setting still forces the reset.
  EXPECT_TRUE(admin()->ForcePasswordReset);
  EXPECT_EQ(log_->text().find("fallback-pass"), std::string::npos);
}

TEST_F(SeedAdmin, NoPasswordNoAccount) {
  auto st = seed(std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), service::ErrNoInitialPassword.message());
  EXPECT_EQ(count("users"), 0);
  EXPECT_FALSE(log_->has("default admin created — change the password after first login"));
  // Without an administrator the next registration becomes one.
  auto reg = call("POST", "/api/auth/register", R"({"username":"first","password":"123456"})");
  EXPECT_EQ(reg.json()["user"]["role"], "admin");
}

TEST_F(SeedAdmin, SecondStartChangesNothing) {
  ASSERT_TRUE(seed("env-pass-123"));
  auto first = admin();
  // Taken after the first seed, so a single new log entry from the second one would be noticed.
  const size_t lines = log_->lines().size();
  ASSERT_TRUE(seed("other-pass-456"));
  EXPECT_EQ(count("users"), 1);
  // bcrypt salts each hash, so even rehashing the same password would change this value.
  EXPECT_EQ(admin()->PasswordHash, first->PasswordHash);
  EXPECT_EQ(log_->lines().size(), lines);
  // Any live administrator counts, whatever its name.
  ASSERT_TRUE(db_->exec(Context::background(), "DELETE FROM users"));
  makeUser("boss", "admin");
  ASSERT_TRUE(seed("env-pass-123"));
  EXPECT_FALSE(admin());
}

}  // namespace
}  // namespace corvanta::apitest
