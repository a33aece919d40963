// Accounts through the API: registration, sign-in, the caller's profile and password.
#include <thread>

#include "api/api_fixture.h"
#include "repository/record_store.h"

namespace corvanta::apitest {
namespace {

// Helpers for the tests below. registerUser and login go through the HTTP routes, while `stored`
// reads the repository directly, which lets a test check columns that the answers leave out.
class Accounts : public ApiTest {
 protected:
  Answer registerUser(const std::string& name, const std::string& password) {
    return callJSON("POST", "/api/auth/register", Json{{"username", name}, {"password", password}});
  }
  // `h` lets a test set request headers, which the throttling and audit tests use to choose the
  // client address.
  Answer login(const std::string& name, const std::string& password, http::Headers h = {}) {
    return call("POST", "/api/auth/login", json::dump(Json{{"username", name}, {"password", password}}), "", h);
  }
  // Two things are checked: that the query worked and that it found a user. If either fails, the
  // test is marked failed but goes on with an empty user, so callers can read fields without
  // dereferencing nothing.
  model::User stored(const std::string& name) {
    auto u = repo_->User.FindByUsername(Context::background(), name);
    EXPECT_TRUE(u && *u) << name;
    return u && *u ? **u : model::User{};
  }
};

// Relies on starting with no accounts: the role depends on being first, so bob becomes
// administrator and carol, registered by the same route, a plain user.
TEST_F(Accounts, RegistrationTrimsTheNameAndTheFirstAccountIsAdministrator) {
  auto first = registerUser("  bob  ", "secret1");
  ASSERT_EQ(first.status, 200) << first.body;
  Json j = first.json();
  EXPECT_EQ(j["user"]["username"], "bob");
  EXPECT_EQ(j["user"]["role"], "admin");
  EXPECT_EQ(j["user"]["tier"], "free");
  EXPECT_FALSE(j["user"].contains("password_hash"));
  EXPECT_EQ(j["tokens"]["expires_in"], 3600);
  EXPECT_EQ(j["tokens"]["token_type"], "Bearer");
  // Only the length of the refresh token is pinned, not its content.
  EXPECT_EQ(j["tokens"]["refresh_token"].get<std::string>().size(), 64u);
  // The access token works at once.
  EXPECT_EQ(call("GET", "/api/me", "", j["tokens"]["access_token"]).json()["username"], "bob");

  auto second = registerUser("carol", "secret2");
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.json()["user"]["role"], "user");
  // Every account gets its stored permission row.
  EXPECT_EQ(count("user_permissions"), 2);

  // The padded name is not the stored one.
  auto padded = login("  bob  ", "secret1");
  // Registration trims the name but sign-in does not, so the padded form that created the account
  // cannot open it.
  EXPECT_EQ(padded.status, 401);
  EXPECT_EQ(padded.json(), Json::parse(R"({"error":"invalid credentials"})"));
  EXPECT_EQ(login("bob", "secret1").status, 200);
}

// Runs a table of bad requests against one live account and one soft-deleted account, and checks
// that none of them adds a row.
TEST_F(Accounts, RegistrationRefusals) {
  makeUser("taken");
  auto gone = makeUser("gone");
  ASSERT_TRUE(repo_->User.Delete(Context::background(), gone.ID));
  // Taken after both set-up accounts exist, so the comparison at the end sees only what the cases
  // did.
  const int64_t users = count("users");

  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;  // the exact {"error"} text; "*" for any non-empty text
  };
  // Several cases sit right at a boundary: five characters is one short of the accepted six, and
  // 73 bytes is one over the limit of 72. Three spaces satisfy the `required` rule and are refused
  // later with a different message. A live name gives 409, also when padded, while a soft-deleted
  // one gives 400.
  const std::vector<Case> cases = {
      {"five characters", R"({"username":"dave","password":"12345"})", 400,
       "Key: 'registerReq.Password' Error:Field validation for 'Password' failed on the 'min' tag"},
      {"no user name", R"({"password":"123456"})", 400,
       "Key: 'registerReq.Username' Error:Field validation for 'Username' failed on the 'required' tag"},
      {"both missing", "{}", 400,
       "Key: 'registerReq.Username' Error:Field validation for 'Username' failed on the 'required' tag\n"
       "Key: 'registerReq.Password' Error:Field validation for 'Password' failed on the 'required' tag"},
      {"only spaces", R"({"username":"   ","password":"123456"})", 400, "username and password required"},
      {"taken", R"({"username":"taken","password":"123456"})", 409, "username taken"},
      {"taken after trimming", R"({"username":" taken ","password":"123456"})", 409, "username taken"},
      {"soft-deleted name stays reserved", R"({"username":"gone","password":"123456"})", 400, "*"},
      {"password of 73 bytes", R"({"username":"long","password":")" + std::string(73, 'p') + R"("})", 400,
       "password must not be longer than 72 bytes"},
      {"number as name", R"({"username":5,"password":"123456"})", 400,
       "cannot unmarshal number into registerReq.username of type string"},
      {"not JSON", "username=bob", 400, "*"},
      {"empty body", "", 400, "EOF"},
      {"array", "[]", 400, "cannot unmarshal array into registerReq"},
  };
  for (const auto& c : cases) {
    // Sent with call, not callJSON, because some bodies are deliberately not valid JSON and must
    // arrive unchanged.
    auto a = call("POST", "/api/auth/register", c.body);
    EXPECT_EQ(a.status, c.status) << c.name << " " << a.body;
    Json j = a.json();
    // An assertion, since the get<std::string>() below would throw on an answer without an error
    // text. It ends the whole test at the first such case.
    ASSERT_TRUE(j.is_object() && j["error"].is_string()) << c.name << " " << a.body;
    // For these cases the wording is left open and only a non-empty message is required.
    if (c.error == "*") {
      EXPECT_FALSE(j["error"].get<std::string>().empty()) << c.name;
    } else {
      EXPECT_EQ(j["error"], c.error) << c.name;
    }
  }
  EXPECT_EQ(count("users"), users);
}

// Sends four registrations of one name at once. Which thread wins is left open; the test only
// demands one success and one row.
TEST_F(Accounts, ConcurrentRegistrationsOfOneNameMakeOneAccount) {
  constexpr int kRacers = 4;
  // Sized before the threads start, so each writes its own element and no lock is needed. The
  // elements are read only after the joins.
  std::vector<Answer> answers(kRacers);
  std::vector<std::thread> racers;
  // The passwords are secret0 to secret3, long enough to pass validation, so the shared name is
  // the only ground for a refusal.
  for (int i = 0; i < kRacers; ++i)
    racers.emplace_back([&, i] { answers[size_t(i)] = registerUser("same", "secret" + std::to_string(i)); });
  for (auto& t : racers) t.join();
  int created = 0;
  for (const auto& a : answers) {
    if (a.status == 200) {
      ++created;
      continue;
    }
    // Losers either saw the winner (409) or hit the unique index (400 with the store's text).
    EXPECT_TRUE(a.status == 409 || a.status == 400) << a.status << " " << a.body;
    EXPECT_TRUE(a.json()["error"].is_string());
  }
  EXPECT_EQ(created, 1);
  // Counts the rows as well as the answers: a second insert would show here even if its request
  // had reported a failure.
  EXPECT_EQ(count("users"), 1);
}

// Tests both sides of the limit: exactly 72 bytes must work for registration and sign-in, and
// anything longer must be refused, not shortened to fit.
TEST_F(Accounts, PasswordsBeyondBcryptsLimitAreNeverCut) {
  const std::string p72(72, 'k');
  ASSERT_EQ(registerUser("edge", p72).status, 200);
  EXPECT_EQ(login("edge", p72).status, 200);
  // The first 72 bytes match; bcrypt alone would accept this.
  auto longer = login("edge", p72 + "extra");
  EXPECT_EQ(longer.status, 401);
  EXPECT_EQ(longer.json()["error"], "invalid credentials");

  // tokenFor supplies a token for the stored account, so the password route can be tried without
  // using a login answer.
  const std::string token = tokenFor(stored("edge"));
  auto change =
      callJSON("POST", "/api/me/password", Json{{"old_password", p72}, {"new_password", std::string(73, 'n')}}, token);
  EXPECT_EQ(change.status, 400);
  EXPECT_EQ(change.json()["error"], "password must not be longer than 72 bytes");
  // The refused change must leave the old password working. Had the new one been cut to 72 bytes
  // and saved, this sign-in would fail.
  EXPECT_EQ(login("edge", p72).status, 200);
}

// Goes through the refusals first, then one success, so the counts in between show that refusals
// leave no trace.
TEST_F(Accounts, LoginAnswers) {
  makeUser("alice");
  auto inactive = makeUser("sleeper");
  // Switches the account off directly in its row, so this test does not depend on an admin route.
  ASSERT_TRUE(repository::updateColumns<model::User>(*db_, Context::background(), {"`id` = ?", {inactive.ID}},
                                                     {{"is_active", false}}));
  // A baseline: the later checks compare against it and so count only what these sign-ins add.
  const int64_t tokens = count("refresh_tokens");

  auto wrong = login("alice", "not-the-password");
  auto unknown = login("nobody", "not-the-password");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, 401);
  // Whole bodies are compared, so an unknown name cannot be told from a wrong password by the
  // answer.
  EXPECT_EQ(wrong.body, unknown.body);
  // Inactive is told before the password is looked at.
  for (const char* pw : {kPassword, "wrong"}) {
    auto a = login("sleeper", pw);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.json()["error"], "user account is inactive");
  }
  auto missing = call("POST", "/api/auth/login", R"({"username":"alice"})");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json()["error"],
            "Key: 'loginReq.Password' Error:Field validation for 'Password' failed on the 'required' tag");
  // By now the wrong password, the unknown name, both inactive attempts and the incomplete request
  // have run; none may have issued a refresh token or written a log entry.
  EXPECT_EQ(count("refresh_tokens"), tokens);
  EXPECT_EQ(count("access_logs"), 0);

  auto ok = login("alice", kPassword);
  ASSERT_EQ(ok.status, 200);
  Json j = ok.json();
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // Comparing vectors pins the order of the keys as well as their names, and an additional key
  // would fail too.
  EXPECT_EQ(keys, (std::vector<std::string>{"user", "tokens"}));
  keys.clear();
  for (auto& [k, v] : j["tokens"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "refresh_token", "expires_in", "token_type"}));
  // The answer carries the record as read before the sign-in was stamped.
  EXPECT_FALSE(j["user"].contains("last_login_at"));
  EXPECT_FALSE(stored("alice").LastLoginAt.isZero());
  // A successful sign-in stores exactly one refresh token.
  EXPECT_EQ(count("refresh_tokens"), tokens + 1);
}

// Guessing from one address blocks that address for that name only: the owner signs in from
// elsewhere, and the guesser's right password is refused too until the window has passed.
TEST_F(Accounts, RepeatedFailedLoginsAreThrottledPerAddressAndName) {
  makeUser("alice");
  // Requests with this header count as coming from the forwarded address, which lets one test act
  // as two clients.
  const http::Headers guesser{{"X-Forwarded-For", "203.0.113.9"}};
  // All ten failures are still answered with 401; the limit shows from the eleventh attempt on. An
  // assertion, because the checks below mean nothing unless all ten were counted.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(login("alice", "wrong-password", guesser).status, 401) << i;
  // The eleventh attempt is wrong again and the twelfth has the right password. Both must get the
  // same 429, so the answer does not reveal that the password was right.
  for (const auto* password : {"wrong-password", kPassword}) {
    auto refused = login("alice", password, guesser);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.json(), Json({{"error", "too many login attempts"}}));
    // Fifteen minutes are 900 seconds, so the bound leaves nearly 100 seconds for the earlier
    // attempts to run.
    EXPECT_GT(std::stoi(refused.header("Retry-After")), 800);  // most of the 15 minutes
  }
  EXPECT_EQ(login("alice", kPassword, {{"X-Forwarded-For", "198.51.100.4"}}).status, 200);
}

TEST_F(Accounts, LoginIsAudited) {
  auto admin = makeUser("root", "admin");
  makeUser("alice");
  // Each proxy appends the address it saw, so the last entry comes from the hop nearest the
  // server. That is the one the log must keep, as the `ip` check below shows.
  http::Headers forwarded{{"X-Forwarded-For", "198.51.100.1, 203.0.113.7"}};
  ASSERT_EQ(login("alice", kPassword, forwarded).status, 200);
  // The admin's token comes from tokenFor and not from a sign-in, so the log holds alice's entry
  // alone.
  auto logs = call("GET", "/api/admin/logs", "", tokenFor(admin));
  ASSERT_EQ(logs.status, 200);
  Json j = logs.json();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["action"], "auth.login");
  EXPECT_EQ(j[0]["target"], "alice");
  // The entry holds the account's ID next to the name in `target`, so both ways of finding the
  // user are checked.
  EXPECT_EQ(j[0]["user_id"], stored("alice").ID);
  EXPECT_EQ(j[0]["ip"], "203.0.113.7");
  EXPECT_EQ(j[0]["detail"], "");
}

// /api/me answers from memory while nothing was written, on the I/O thread; every write, of
// this account or any other row, makes the next answer read the account again.
TEST_F(Accounts, MeAnswersKeptUntilAWrite) {
  auto alice = makeUser("alice"), bob = makeUser("bob");
  const std::string aliceToken = tokenFor(alice), bobToken = tokenFor(bob);
  // Asks the router whether it would answer this token's request on the I/O thread; true here
  // means that an answer is being kept for it.
  auto inlineMe = [&](const std::string& token) {
    http::Ctx c("GET", "/api/me", {{"Authorization", "Bearer " + token}}, "", "127.0.0.1:1", Context::background(),
                nullptr);
    return router_->runsInline(c);
  };
  // Nothing is kept before the first real request. The call that follows fills the memory, and
  // only then does the same question give true.
  EXPECT_FALSE(inlineMe(aliceToken));
  EXPECT_EQ(call("GET", "/api/me", "", aliceToken).json()["username"], "alice");
  EXPECT_TRUE(inlineMe(aliceToken));
  EXPECT_FALSE(inlineMe(bobToken));  // kept per token: bob is not answered with alice
  EXPECT_EQ(call("GET", "/api/me", "", bobToken).json()["username"], "bob");
  EXPECT_EQ(call("GET", "/api/me", "", aliceToken).json()["username"], "alice");

  ASSERT_EQ(call("PATCH", "/api/me", R"({"email":"a@example.com"})", aliceToken).status, 200);
  // The PATCH has dropped the kept answer, so the next request reads the account again and shows
  // the new email.
  EXPECT_FALSE(inlineMe(aliceToken));
  EXPECT_EQ(call("GET", "/api/me", "", aliceToken).json()["email"], "a@example.com");
  // This write goes through the repository and not through a route, so it shows that kept answers
  // are dropped by the write itself, whoever makes it.
  ASSERT_TRUE(repo_->User.UpdateRole(Context::background(), bob.ID, "admin"));
  EXPECT_EQ(call("GET", "/api/me", "", bobToken).json()["role"], "admin");
  // Bob's answer was kept again by the request before, so a stale one would show here as 200
  // instead of 404.
  ASSERT_TRUE(repo_->User.Delete(Context::background(), bob.ID));
  EXPECT_EQ(call("GET", "/api/me", "", bobToken).status, 404);
}

TEST_F(Accounts, MeAndProfile) {
  auto u = makeUser("alice");
  const std::string token = tokenFor(u);
  auto me = call("GET", "/api/me", "", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.json()["id"], u.ID);
  EXPECT_FALSE(me.json().contains("password_hash"));
  // An email that was never set is left out of the answer, not sent as an empty string.
  EXPECT_FALSE(me.json().contains("email"));

  // Both values arrive padded and must be stored trimmed. The email is checked in the answer, the
  // avatar in the stored row.
  auto padded = call("PATCH", "/api/me", R"({"email":"  a@example.com  ","avatar_url":" /a.png "})", token);
  ASSERT_EQ(padded.status, 200);
  EXPECT_EQ(padded.json()["email"], "a@example.com");
  EXPECT_EQ(stored("alice").AvatarURL, "/a.png");

  // Kept for its UpdatedAt: a PATCH without fields must answer with the current profile and write
  // nothing, so the time stamp may not move.
  const auto before = stored("alice");
  auto empty = call("PATCH", "/api/me", "{}", token);
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.json(), call("GET", "/api/me", "", token).json());
  EXPECT_EQ(stored("alice").UpdatedAt, before.UpdatedAt);

  // An empty string and null differ: the empty string clears the email, while null counts as a
  // field not sent and leaves the avatar as it was.
  auto cleared = call("PATCH", "/api/me", R"({"email":"","avatar_url":null})", token);
  ASSERT_EQ(cleared.status, 200);
  EXPECT_FALSE(cleared.json().contains("email"));
  EXPECT_EQ(stored("alice").AvatarURL, "/a.png");

  // A value of the wrong type is refused with the field's name in the message; the unfinished JSON
  // below is refused as well.
  auto wrongType = call("PATCH", "/api/me", R"({"email":["x"]})", token);
  EXPECT_EQ(wrongType.status, 400);
  EXPECT_EQ(wrongType.json()["error"], "cannot unmarshal array into ProfileUpdate.email of type string");
  EXPECT_EQ(call("PATCH", "/api/me", "{", token).status, 400);

  // The token outlives the account; the routes then find nobody.
  ASSERT_TRUE(repo_->User.Delete(Context::background(), u.ID));
  auto gone = call("GET", "/api/me", "", token);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.json(), Json::parse(R"({"error":"not found"})"));
  // Unlike GET, a PATCH for an account that is gone is not an error: it answers 200 with a JSON
  // null as the body.
  auto patchGone = call("PATCH", "/api/me", R"({"email":"b@example.com"})", token);
  EXPECT_EQ(patchGone.status, 200);
  EXPECT_EQ(patchGone.body, "null");
}

// Tries two refused changes before the accepted one, so a single account shows both that refusals
// change nothing and what a success changes.
TEST_F(Accounts, ChangePassword) {
  auto u = makeUser("alice");
  // Sets the flag beforehand, so the check after the successful change can show that it was
  // cleared.
  ASSERT_TRUE(repository::updateColumns<model::User>(*db_, Context::background(), {"`id` = ?", {u.ID}},
                                                     {{"force_password_reset", true}}));
  const std::string token = tokenFor(u);
  // A wrong old password gives 400, not 401: the token is valid and only the request is at fault.
  auto wrong =
      callJSON("POST", "/api/me/password", Json{{"old_password", "nope"}, {"new_password", "brand-new"}}, token);
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.json(), Json::parse(R"({"error":"invalid username or password"})"));
  // The old password is right this time, so the length of the new one, five characters, is the
  // only cause for refusal.
  auto shortNew =
      callJSON("POST", "/api/me/password", Json{{"old_password", kPassword}, {"new_password", "12345"}}, token);
  EXPECT_EQ(shortNew.status, 400);
  EXPECT_EQ(shortNew.json()["error"],
            "Key: 'changePwdReq.NewPassword' Error:Field validation for 'NewPassword' failed on the 'min' tag");
  // Compared with the hash from the account's creation, so it covers both refusals at once.
  EXPECT_EQ(stored("alice").PasswordHash, u.PasswordHash);

  auto ok =
      callJSON("POST", "/api/me/password", Json{{"old_password", kPassword}, {"new_password", "brand-new"}}, token);
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(ok.body, "");
  EXPECT_FALSE(stored("alice").ForcePasswordReset);
  // The two sign-ins belong together: the new password must work and the old one must have stopped
  // working.
  EXPECT_EQ(login("alice", "brand-new").status, 200);
  EXPECT_EQ(login("alice", kPassword).status, 401);
  EXPECT_EQ(call("GET", "/api/me", "", token).status, 200);  // existing tokens stay valid
}

}  // namespace
}  // namespace corvanta::apitest
