// AuthRequired over GET /api/me: where the token is taken from, and every kind of token the
// guard must refuse (never a crash, always the same 401 envelope without "data").
#include "api/api_fixture.h"

namespace corvanta::apitest {
namespace {

// Both refusals share a code and differ in message: this one means that no token was found, the
// next that one was found and rejected.
const std::string kMissing = R"({"code":40101,"message":"missing token"})";
const std::string kInvalid = R"({"code":40101,"message":"invalid token"})";

class AuthGuard : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    user_ = makeUser("alice");
    good_ = tokenFor(user_);
  }
  // The valid baseline that the tests alter one claim at a time. A negative offset puts the expiry
  // in the past. There is no tier claim, so a test that needs one adds it.
  Json claims(int64_t expOffset = 3600) const {
    return Json{{"uid", user_.ID},
                {"role", "user"},
                {"iss", "corvantasrv"},
                {"sub", user_.ID},
                {"exp", nowSeconds() + expOffset},
                {"iat", nowSeconds()}};
  }
  Answer me(const std::string& authorization, const std::string& query = "") {
    // The header is set by hand rather than through the token argument, because call would put
    // "Bearer " in front and the cases need other prefixes and padding. An empty value sends no
    // header at all.
    http::Headers h;
    if (!authorization.empty()) h.emplace("Authorization", authorization);
    return call("GET", "/api/me" + query, "", "", h);
  }
  model::User user_;
  std::string good_;
};

TEST_F(AuthGuard, WhereTheTokenComesFrom) {
  struct Case {
    const char* name;
    std::string authorization, query;
    int status;
    std::string body;  // empty: the user record is served
  };
  // The exact prefix "Bearer " decides the source. Once it matches, the query is not consulted, so
  // a header of spaces trims to nothing and is refused although the query holds a good token. Any
  // other header, "bearer" in lower case included, counts as absent and leaves the query to
  // decide.
  const std::vector<Case> cases = {
      {"bearer header", "Bearer " + good_, "", 200, ""},
      {"bearer with padding", "Bearer   " + good_ + "  ", "", 200, ""},
      {"query token", "", "?token=" + good_, 200, ""},
      {"lower-case prefix ignored, query used", "bearer garbage", "?token=" + good_, 200, ""},
      {"lower-case prefix, no query", "bearer " + good_, "", 401, kMissing},
      {"bearer of spaces wins over query", "Bearer    ", "?token=" + good_, 401, kMissing},
      {"empty query", "", "?token=", 401, kMissing},
      {"nothing", "", "", 401, kMissing},
      {"basic scheme", "Basic dXNlcjpwYXNz", "", 401, kMissing},
  };
  for (const auto& c : cases) {
    auto a = me(c.authorization, c.query);
    EXPECT_EQ(a.status, c.status) << c.name;
    if (c.body.empty()) {
      // Comparing the ID shows that the token led to its own user, which the status alone would
      // not.
      EXPECT_EQ(a.json()["id"], user_.ID) << c.name;
    } else {
      EXPECT_EQ(a.body, c.body) << c.name;
    }
  }
}

TEST_F(AuthGuard, RefusesEveryBadToken) {
  const Json hs256 = {{"alg", "HS256"}, {"typ", "JWT"}};
  Json noUID = claims();
  noUID.erase("uid");
  Json emptyUID = claims();
  emptyUID["uid"] = "";
  Json numericUID = claims();
  numericUID["uid"] = 42;
  Json notYet = claims();
  notYet["nbf"] = nowSeconds() + 600;
  Json stringExp = claims();
  stringExp["exp"] = "tomorrow";
  std::string tampered = good_;
  tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
  const std::string valid = signToken(hs256, claims(), kSecret);
  // The claims segment, between the first and last dots; in "h.p.s" the dots are at 1 and 3, so
  // this takes one character from 2, "p". Reusing a valid payload keeps the fault in the header or
  // signature under test.
  const std::string payload = valid.substr(valid.find('.') + 1, valid.rfind('.') - valid.find('.') - 1);

  // The RS256 and ES256 cases hold an HMAC signature made with the right secret, so they are
  // refused for the algorithm they name. "alg none" ends in an empty segment, while its second
  // form borrows a real signature. The expired token is one second late, which leaves no room for
  // a grace period of that length.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"other secret", signToken(hs256, claims(), "another-secret")},
      {"alg none", signToken({{"alg", "none"}, {"typ", "JWT"}}, claims(), kSecret)},
      {"alg none with signature",
       b64url(R"({"alg":"none"})") + "." + payload + "." + valid.substr(valid.rfind('.') + 1)},
      {"RS256", signToken({{"alg", "RS256"}, {"typ", "JWT"}}, claims(), kSecret)},
      {"ES256", signToken({{"alg", "ES256"}, {"typ", "JWT"}}, claims(), kSecret)},
      {"no alg", signToken({{"typ", "JWT"}}, claims(), kSecret)},
      {"expired", signToken(hs256, claims(-1), kSecret)},
      {"not yet valid", signToken(hs256, notYet, kSecret)},
      {"exp not a number", signToken(hs256, stringExp, kSecret)},
      {"no uid", signToken(hs256, noUID, kSecret)},
      {"empty uid", signToken(hs256, emptyUID, kSecret)},
      {"uid not text", signToken(hs256, numericUID, kSecret)},
      {"changed signature", tampered},
      {"two segments", valid.substr(0, valid.rfind('.'))},
      {"four segments", valid + ".x"},
      {"bad base64 header", "%%%." + payload + ".sig"},
      {"bad base64 payload", valid.substr(0, valid.find('.')) + ".!!!!." + valid.substr(valid.rfind('.') + 1)},
      {"padded base64", valid.substr(0, valid.find('.')) + "=." + payload + "." + valid.substr(valid.rfind('.') + 1)},
      {"header not JSON", b64url("not json") + "." + payload + ".x"},
      {"claims an array", signToken(hs256, Json::array({1, 2}), kSecret)},
      {"garbage", "abc"},
      {"dots only", ".."},
      {"very long", std::string(6000, 'a') + "." + std::string(6000, 'b') + "." + std::string(100, 'c')},
  };
  for (const auto& [name, token] : cases) {
    auto a = me("Bearer " + token);
    EXPECT_EQ(a.status, 401) << name;
    // The body is the same for every case, so the answer does not tell a caller which check
    // failed.
    EXPECT_EQ(a.body, kInvalid) << name;
  }
}

TEST_F(AuthGuard, AcceptsTheHMACFamilyAndTokensWithoutExpiry) {
  // Expiry is checked only when the claim is present; without it the token has no time limit.
  Json noExp = claims();
  noExp.erase("exp");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HS384", signToken({{"alg", "HS384"}, {"typ", "JWT"}}, claims(), kSecret)},
      {"HS512", signToken({{"alg", "HS512"}, {"typ", "JWT"}}, claims(), kSecret)},
      {"no exp", signToken({{"alg", "HS256"}}, noExp, kSecret)},
      {"foreign iss and aud ignored",
       signToken({{"alg", "HS256"}}, Json{{"uid", user_.ID}, {"iss", "elsewhere"}, {"aud", Json::array({"x"})}},
                 kSecret)},
  };
  // The last case carries just uid, iss and aud, so its success also shows that role, sub, iat and
  // exp are not required.
  for (const auto& [name, token] : cases) {
    auto a = me("Bearer " + token);
    EXPECT_EQ(a.status, 200) << name << " " << a.body;
  }
}

TEST_F(AuthGuard, ClaimsReachTheHandlerAsContextValues) {
  // The tier travels in the token: a "plus" claim makes a super user even though the stored
  // account is "free".
  Json c = claims();
  c["tier"] = "plus";
  auto a = me("Bearer " + signToken({{"alg", "HS256"}}, c, kSecret));
  ASSERT_EQ(a.status, 200);
  // The second request sends the same claims to a route that reports them. The role is still
  // "user", so is_super can only come from the tier.
  auto perms = call("GET", "/api/auth/permissions", "", signToken({{"alg", "HS256"}}, c, kSecret));
  EXPECT_EQ(perms.json()["data"]["tier"], "plus");
  EXPECT_EQ(perms.json()["data"]["role"], "user");
  EXPECT_EQ(perms.json()["data"]["is_super"], true);
}

}  // namespace
}  // namespace corvanta::apitest
