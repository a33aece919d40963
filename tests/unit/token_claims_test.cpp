// Access tokens as TokenService signs them: header, the claims in their fixed order, the
// lifetime, and the reading side's view of them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "platform/crypto/base64.h"
#include "platform/log/logger.h"
#include "platform/time.h"
#include "repository/container.h"
#include "service/claims.h"
#include "service/token_svc.h"

namespace corvanta::service {
namespace {

struct Decoded {
  std::string header, payload;
};

// Splits header, payload and signature at the first and last dot and drops the signature. For
// "aa.bbb.cc" a is 2 and b is 6, so the payload is the 3 characters from index 3. The token must
// be well formed, as the decoded parts are used without a check.
Decoded decode(const std::string& token) {
  auto a = token.find('.'), b = token.rfind('.');
  return {*crypto::base64RawUrlDecode(token.substr(0, a)), *crypto::base64RawUrlDecode(token.substr(a + 1, b - a - 1))};
}

class TokenClaims : public ::testing::Test {
 protected:
  // This body runs after all members are built, svc_ included. The service therefore has to read
  // the secret from cfg_ when it signs; a copy taken at construction would miss it.
  TokenClaims() { cfg_.Secrets.JWTSecret = "unit-secret"; }
  config::Config cfg_;
  std::shared_ptr<log::Logger> log_ = log::nop();
  // Signing touches neither the repositories nor the database: a container without a handle.
  repository::Container repo_{nullptr};
  // Declared last because it is built from the three members above, which must exist before it and
  // outlive it.
  TokenService svc_{cfg_, *log_, repo_};
};

TEST_F(TokenClaims, HeaderAndClaimsInOrder) {
  // Cut to whole seconds like "iat", so a token signed within the same second still passes the
  // check below.
  const int64_t before = Time::now().unixNanos() / 1'000'000'000;
  auto token = svc_.issueAccessToken("u-1", "user", "free");
  ASSERT_TRUE(token);
  auto d = decode(*token);
  EXPECT_EQ(d.header, R"({"alg":"HS256","typ":"JWT"})");
  // ordered_json keeps the keys as they stand in the text; the plain json type would sort them and
  // hide the order being tested.
  auto claims = nlohmann::ordered_json::parse(d.payload);
  std::vector<std::string> keys;
  for (auto& [k, v] : claims.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"uid", "role", "tier", "iss", "sub", "exp", "iat"}));
  EXPECT_EQ(claims["iss"], "corvantasrv");
  EXPECT_EQ(claims["sub"], "u-1");
  EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 3600);
  EXPECT_GE(claims["iat"].get<int64_t>(), before);
  EXPECT_TRUE(claims["iat"].is_number_integer());
  // Only the two times vary, so they are taken from the token itself. The rest must match byte for
  // byte, which also rules out spaces and extra claims.
  const std::string exact = R"({"uid":"u-1","role":"user","tier":"free","iss":"corvantasrv","sub":"u-1","exp":)" +
                            std::to_string(claims["exp"].get<int64_t>()) +
                            ",\"iat\":" + std::to_string(claims["iat"].get<int64_t>()) + "}";
  EXPECT_EQ(d.payload, exact);
}

TEST_F(TokenClaims, EmptyTierIsLeftOut) {
  auto d = decode(*svc_.issueAccessToken("u-2", "admin", ""));
  EXPECT_EQ(d.payload.find("tier"), std::string::npos);
  // With no tier, "iss" follows "role" directly; the key is gone, not written with an empty value.
  EXPECT_TRUE(d.payload.starts_with(R"({"uid":"u-2","role":"admin","iss":)"));
}

TEST_F(TokenClaims, ReadBackWithTheSameSecretOnly) {
  auto token = *svc_.issueAccessToken("u-3", "user", "plus");
  auto claims = parseAccessToken(token, "unit-secret");
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->UserID, "u-3");
  EXPECT_EQ(claims->Role, "user");
  EXPECT_EQ(claims->Tier, "plus");
  EXPECT_EQ(claims->Issuer, "corvantasrv");
  EXPECT_EQ(claims->ExpiresAt - claims->IssuedAt, 3600);
  EXPECT_FALSE(parseAccessToken(token, "other-secret"));
  // The key is the secret's text, not a hex decoding of it.
  config::Config hexCfg;
  hexCfg.Secrets.JWTSecret = "00ff";
  TokenService hex(hexCfg, *log_, repo_);
  EXPECT_TRUE(parseAccessToken(*hex.issueAccessToken("u", "user", ""), "00ff"));
  // The hex reading of "00ff" would be these two bytes. The explicit length is needed because a C
  // string would end at the leading zero byte and give an empty key.
  EXPECT_FALSE(parseAccessToken(*hex.issueAccessToken("u", "user", ""), std::string("\x00\xff", 2)));
}

TEST(RefreshTokenText, SixtyFourLowerHexAndFresh) {
  auto a = TokenService::generateRefreshToken(), b = TokenService::generateRefreshToken();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // 64 hex digits stand for 32 bytes.
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace corvanta::service
