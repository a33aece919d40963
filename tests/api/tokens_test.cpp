// Refresh tokens and sign-out: the RefreshHandler answer table, one-time rotation (also when
// two refreshes race), logout, and accounts that are gone.
#include <atomic>
#include <thread>

#include "api/api_fixture.h"
#include "repository/record_store.h"
#include "service/token_svc.h"

namespace corvanta::apitest {
namespace {

// Each test starts with the user alice and one issued pair, so refresh_tokens already holds one
// row before a test body runs; row counts must include it.
class Tokens : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    user_ = makeUser("alice");
    auto pair = svc_->Token.IssuePair(Context::background(), user_.ID, user_.Role, user_.Tier);
    ASSERT_TRUE(pair);
    pair_ = *pair;
  }
  // Sends only the refresh token and touches no fixture state of its own, which lets the race test
  // below call it from several threads at once.
  Answer refresh(const std::string& token) {
    return callJSON("POST", "/api/auth/refresh", Json{{"refresh_token", token}});
  }
  // Compares the whole body, so an extra key or a non-null data fails too. `what` names the case,
  // because a failure is reported at these lines and not at the caller.
  void expectEnvelope(const Answer& a, int status, int code, const std::string& message, const std::string& what) {
    EXPECT_EQ(a.status, status) << what;
    EXPECT_EQ(a.json(), (Json{{"code", code}, {"message", message}, {"data", nullptr}})) << what << " " << a.body;
  }
  model::User user_;
  service::TokenPair pair_;
};

TEST_F(Tokens, RefreshAnswerTable) {
  // Tokens in each state of the table.
  auto expired = *svc_->Token.IssuePair(Context::background(), user_.ID, "user", "free");
  // Moves the expiry one second into the past directly in the row, which is found by the token's
  // hash, so the test need not wait out the lifetime.
  ASSERT_TRUE(repository::updateColumns<model::RefreshToken>(
      *db_, Context::background(), {"`token_hash` = ?", {repository::HashToken(expired.RefreshToken)}},
      {{"expires_at", Time::now().add(-std::chrono::seconds(1))}}));
  auto revoked = *svc_->Token.IssuePair(Context::background(), user_.ID, "user", "free");
  ASSERT_TRUE(repo_->RefreshToken.Revoke(Context::background(), repository::HashToken(revoked.RefreshToken)));
  // The pair must be issued while the account exists; deleting the account afterwards leaves a
  // well-formed token whose owner is gone.
  auto ghost = makeUser("ghost");
  auto ghostPair = *svc_->Token.IssuePair(Context::background(), ghost.ID, "user", "free");
  ASSERT_TRUE(repo_->User.Delete(Context::background(), ghost.ID));

  struct Case {
    const char* name;
    std::string body;
    int status, code;
    const char* message;
  };
  // A body without a usable token string is a 400 with one shared message. Once a token string is
  // present the answer is a 401, and the code tells the state apart: 40101 for a token that is
  // unknown or has no account, 40102 for expired, 40103 for revoked.
  const std::vector<Case> cases = {
      {"empty body", "", 400, 40001, "refresh_token required"},
      {"not JSON", "refresh_token=x", 400, 40001, "refresh_token required"},
      {"no key", "{}", 400, 40001, "refresh_token required"},
      {"empty token", R"({"refresh_token":""})", 400, 40001, "refresh_token required"},
      {"wrong type", R"({"refresh_token":123})", 400, 40001, "refresh_token required"},
      {"unknown token", json::dump(Json{{"refresh_token", std::string(64, 'a')}}), 401, 40101, "invalid refresh token"},
      {"access token instead", json::dump(Json{{"refresh_token", pair_.AccessToken}}), 401, 40101,
       "invalid refresh token"},
      {"deleted account", json::dump(Json{{"refresh_token", ghostPair.RefreshToken}}), 401, 40101,
       "invalid refresh token"},
      {"expired", json::dump(Json{{"refresh_token", expired.RefreshToken}}), 401, 40102, "refresh token expired"},
      {"revoked", json::dump(Json{{"refresh_token", revoked.RefreshToken}}), 401, 40103, "refresh token revoked"},
  };
  // Counted after all the pairs above are issued, so the comparison after the loop shows that no
  // refused refresh stored a new token.
  const int64_t rows = count("refresh_tokens");
  for (const auto& c : cases)
    expectEnvelope(call("POST", "/api/auth/refresh", c.body), c.status, c.code, c.message, c.name);
  EXPECT_EQ(count("refresh_tokens"), rows);
  // Five is the number of 401 cases: unknown, access token, deleted account, expired and revoked.
  // The five 400 cases must not add this entry.
  EXPECT_EQ(log_->named("token refresh failed").size(), 5u);
}

// A refresh spends the token it was given: the first use returns a new pair, the second use of the
// same token is answered as revoked.
TEST_F(Tokens, RefreshRotatesOnce) {
  auto first = refresh(pair_.RefreshToken);
  ASSERT_EQ(first.status, 200) << first.body;
  Json j = first.json();
  EXPECT_EQ(j["code"], 0);
  EXPECT_EQ(j["message"], "ok");
  std::vector<std::string> keys;
  // Collects the keys in the order they are sent, so the comparison fixes the field order as well
  // as the set of fields.
  for (auto& [k, v] : j["data"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "refresh_token", "expires_in", "token_type"}));
  EXPECT_EQ(j["data"]["expires_in"], 3600);
  EXPECT_EQ(j["data"]["token_type"], "Bearer");
  EXPECT_NE(j["data"]["refresh_token"], pair_.RefreshToken);
  EXPECT_EQ(call("GET", "/api/me", "", j["data"]["token"]).status, 200);

  // The replay comes before the new token is used, so the next line also shows that reusing a
  // spent token does not revoke its successor.
  expectEnvelope(refresh(pair_.RefreshToken), 401, 40103, "refresh token revoked", "reuse");
  EXPECT_EQ(refresh(j["data"]["refresh_token"]).status, 200);
}

// The role is taken from the account at refresh time, while an access token keeps the role it was
// issued with. After the promotion the new token therefore opens the admin list, and the older one
// still gets 403.
TEST_F(Tokens, RefreshCarriesTheCurrentRole) {
  auto admin = makeUser("root", "admin");
  ASSERT_EQ(call("PATCH", "/api/admin/users/" + user_.ID + "/role", R"({"role":"admin"})", tokenFor(admin)).status,
            200);
  auto fresh = refresh(pair_.RefreshToken).json()["data"]["token"].get<std::string>();
  EXPECT_EQ(call("GET", "/api/admin/users", "", fresh).status, 200);
  EXPECT_EQ(call("GET", "/api/admin/users", "", pair_.AccessToken).status, 403);
}

// Rotation has to check and revoke in one step. If two requests could both see the token as
// unrevoked, a round would have two winners and an extra row.
TEST_F(Tokens, ConcurrentRefreshesOfOneTokenHaveOneWinner) {
  constexpr int kRounds = 5, kRacers = 8;
  for (int round = 0; round < kRounds; ++round) {
    auto pair = *svc_->Token.IssuePair(Context::background(), user_.ID, "user", "free");
    std::atomic<int> ready{0};
    std::vector<Answer> answers(kRacers);
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i)
      racers.emplace_back([&, i] {
        // A start barrier: each thread counts itself in and spins until all eight are there, so
        // the requests overlap as closely as possible.
        ready.fetch_add(1);
        while (ready.load() < kRacers) std::this_thread::yield();
        // Each thread writes only its own slot and the slots are read after the joins, so the
        // vector needs no lock.
        answers[size_t(i)] = refresh(pair.RefreshToken);
      });
    for (auto& t : racers) t.join();
    int winners = 0;
    for (const auto& a : answers) {
      if (a.status == 200) {
        ++winners;
        continue;
      }
      expectEnvelope(a, 401, 40103, "refresh token revoked", "loser of round " + std::to_string(round));
    }
    EXPECT_EQ(winners, 1) << "round " << round;
  }
  // One new pair per round, nothing more.
  EXPECT_EQ(count("refresh_tokens"), 1 + kRounds * 2);
}

// Sign-out covers all refresh tokens of the signed-in user and nobody else's. The access token is
// not withdrawn by it, which is why /api/me still answers 200 and a second logout with the same
// token works.
TEST_F(Tokens, LogoutRevokesEveryRefreshTokenButNotTheAccessToken) {
  auto second = *svc_->Token.IssuePair(Context::background(), user_.ID, "user", "free");
  auto other = makeUser("bob");
  auto otherPair = *svc_->Token.IssuePair(Context::background(), other.ID, "user", "free");

  auto out = call("POST", "/api/me/logout", "", pair_.AccessToken);
  expectEnvelope(out, 200, 0, "ok", "logout");
  expectEnvelope(refresh(pair_.RefreshToken), 401, 40103, "refresh token revoked", "first");
  expectEnvelope(refresh(second.RefreshToken), 401, 40103, "refresh token revoked", "second");
  EXPECT_EQ(call("GET", "/api/me", "", pair_.AccessToken).status, 200);
  EXPECT_EQ(refresh(otherPair.RefreshToken).status, 200);
  // Signing out twice is fine.
  EXPECT_EQ(call("POST", "/api/me/logout", "", pair_.AccessToken).status, 200);
}

TEST_F(Tokens, StoredFormAndLifetime) {
  auto row = repo_->RefreshToken.FindByHash(Context::background(), repository::HashToken(pair_.RefreshToken));
  // The first test is for a lookup that failed, the second for one that found no row.
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->UserID, user_.ID);
  EXPECT_FALSE((*row)->Revoked);
  // Measured a little after the token was issued, so the rest is at most 30 days (2,592,000
  // seconds); up to a minute less is accepted for a slow run.
  auto lifetime = std::chrono::duration_cast<std::chrono::seconds>((*row)->ExpiresAt.since(Time::now()));
  EXPECT_GT(lifetime.count(), 30 * 24 * 3600 - 60);
  EXPECT_LE(lifetime.count(), 30 * 24 * 3600);
  // The token itself is stored nowhere.
  int64_t plain = -1;
  // Looks for the plain token in both text columns that could hold it. `plain` starts at -1, so a
  // callback that never ran cannot pass for a count of zero.
  ASSERT_TRUE(db_->query(Context::background(), "SELECT count(*) FROM refresh_tokens WHERE token_hash = ? OR id = ?",
                         {pair_.RefreshToken, pair_.RefreshToken},
                         [&](const database::Row& r) { plain = r.int64(0); }));
  EXPECT_EQ(plain, 0);
  for (char ch : pair_.RefreshToken) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));
}

}  // namespace
}  // namespace corvanta::apitest
