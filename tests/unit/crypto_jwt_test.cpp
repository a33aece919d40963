/*
 * Checks signing and verifying of JSON Web Tokens with the HMAC family. Most refusals use tokens
 * built by handMade(), whose header, digest and secret can be made to disagree, and pass a fixed
 * time to verify() so that results do not depend on the clock. A token is three base64url segments
 * joined by dots, the last being a MAC over the text of the first two. Verification settles form,
 * signing method, signature and time claims in that order, and the expected errors depend on it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/crypto/base64.h"
#include "platform/crypto/hmac.h"
#include "platform/crypto/jwt.h"
#include "platform/time.h"

namespace corvanta::crypto::jwt {
namespace {

using json::Json;

const std::string kSecret = "test-secret";
// The time claims in the cases below are written out relative to this value: 1699999999 is one
// second before it, 1700000001 one after.
constexpr int64_t kNow = 1700000000;

// Nanoseconds allow times just short of a second: at(kNow, 999999999) is one nanosecond before
// at(kNow + 1).
Time at(int64_t unixSeconds, int64_t extraNanos = 0) {
  return Time::fromUnixNanos(unixSeconds * 1000000000 + extraNanos);
}

// A token assembled by hand, so the tests do not trust sign() to check verify().
std::string handMade(const std::string& header, const std::string& claims, HmacDigest digest = HmacDigest::sha256,
                     const std::string& secret = kSecret) {
  // The MAC covers the encoded text including the dot, not the JSON. The digest is chosen apart
  // from the header's "alg", which lets a test build tokens where the two disagree.
  std::string input = base64RawUrlEncode(header) + "." + base64RawUrlEncode(claims);
  return input + "." + base64RawUrlEncode(hmac(digest, secret, input).value());
}

TEST(Jwt, SignMatchesTheWellKnownExampleToken) {
  // The whole token text is compared, so the claims must be written in the order they are added
  // here; sorted keys would change the middle segment and the signature.
  Json claims;
  claims["sub"] = "1234567890";
  claims["name"] = "John Doe";
  claims["iat"] = 1516239022;
  auto token = sign(claims, "your-256-bit-secret");
  ASSERT_TRUE(token);
  EXPECT_EQ(*token,
            "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
            "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ."
            "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c");
}

TEST(Jwt, VerifyReturnsTheSignedClaimsInOrder) {
  Json claims;
  claims["uid"] = "u-1";
  claims["role"] = "admin";
  claims["iss"] = "corvantasrv";
  claims["exp"] = kNow + 3600;
  claims["iat"] = kNow;
  auto token = sign(claims, kSecret).value();
  auto back = verify(token, kSecret, at(kNow));
  ASSERT_TRUE(back) << back.error().message();
  // Comparing the dumped text checks the order of the claims as well as their values; these keys
  // are deliberately not alphabetical.
  EXPECT_EQ(back->dump(), claims.dump());
  // Without an explicit time the clock is used: this token is valid for an hour from now.
  claims["exp"] = Time::now().unixNanos() / 1000000000 + 3600;
  EXPECT_TRUE(verify(sign(claims, kSecret).value(), kSecret));
}

TEST(Jwt, AcceptsTheWholeHmacFamily) {
  const std::string claims = R"({"uid":"u"})";
  EXPECT_TRUE(verify(handMade(R"({"alg":"HS256","typ":"JWT"})", claims, HmacDigest::sha256), kSecret, at(kNow)));
  EXPECT_TRUE(verify(handMade(R"({"alg":"HS384","typ":"JWT"})", claims, HmacDigest::sha384), kSecret, at(kNow)));
  // Here "typ" comes before "alg", so the header has to be parsed rather than compared with a
  // fixed text.
  EXPECT_TRUE(verify(handMade(R"({"typ":"JWT","alg":"HS512"})", claims, HmacDigest::sha512), kSecret, at(kNow)));
  // The header names the hash: a SHA-256 MAC under an HS512 header is wrong.
  auto mixed = verify(handMade(R"({"alg":"HS512"})", claims, HmacDigest::sha256), kSecret, at(kNow));
  ASSERT_FALSE(mixed);
  EXPECT_TRUE(is(mixed.error(), ErrSignatureInvalid));
}

TEST(Jwt, RefusesBadTokensWithTheRightError) {
  const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
  const std::string good = handMade(hs256, R"({"uid":"u"})");
  // The header ends at the first dot and the signature starts after the last one; the cases below
  // recombine these pieces.
  const std::string goodHeader = good.substr(0, good.find('.'));
  const std::string goodSig = good.substr(good.rfind('.') + 1);
  // Keeps the valid header and signature but swaps the claims, so the MAC no longer fits.
  auto forged = [&](const std::string& claims) {
    return goodHeader + "." + base64RawUrlEncode(claims) + "." + goodSig;
  };
  // Signed over the padded text, so only the decoding rule can refuse it.
  auto paddedHeader = [] {
    // The extra space matters: without it the header has 27 bytes, a multiple of 3, and encodes
    // with no padding. With it there are 28 bytes, and the text ends in "==".
    std::string input = base64Encode(R"({"alg":"HS256", "typ":"JWT"})") + "." + base64RawUrlEncode(R"({"uid":"u"})");
    return input + "." + base64RawUrlEncode(hmacSha256(kSecret, input).value());
  };
  // Leaves the signature segment empty but keeps its dot, so the token still has three segments.
  auto unsignedToken = [](const std::string& header) {
    return base64RawUrlEncode(header) + "." + base64RawUrlEncode(R"({"uid":"u"})") + ".";
  };

  // The expected errors fix the order of the checks. RS256 tokens carry a MAC made with the right
  // secret, so the method name alone refuses them. "Expired and forged" must report the signature,
  // because claims count for nothing until the MAC fits. "Signature cut" goes from 43 characters
  // to 40, which is still valid base64url, so it fails as a signature and not as malformed.
  struct Case {
    const char* name;
    std::string token;
    Error want;
  } cases[] = {
      {"empty", "", ErrMalformed},
      {"two segments", good.substr(0, good.rfind('.')), ErrMalformed},
      {"four segments", good + ".x", ErrMalformed},
      {"header not base64", "e$$." + good.substr(good.find('.') + 1), ErrMalformed},
      {"padded header", paddedHeader(), ErrMalformed},
      {"header not an object", handMade("[1,2]", R"({"uid":"u"})"), ErrMalformed},
      {"claims not JSON", handMade(hs256, "{uid"), ErrMalformed},
      {"claims not an object", handMade(hs256, R"("uid")"), ErrMalformed},
      {"signature not base64", goodHeader + "." + good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1) + ".a+b", ErrMalformed},
      {"alg none", unsignedToken(R"({"alg":"none","typ":"JWT"})"), ErrUnexpectedSigningMethod},
      {"alg RS256", handMade(R"({"alg":"RS256"})", R"({"uid":"u"})"), ErrUnexpectedSigningMethod},
      {"alg ES256", handMade(R"({"alg":"ES256"})", R"({"uid":"u"})"), ErrUnexpectedSigningMethod},
      {"alg in lower case", handMade(R"({"alg":"hs256"})", R"({"uid":"u"})"), ErrUnexpectedSigningMethod},
      {"alg missing", handMade(R"({"typ":"JWT"})", R"({"uid":"u"})"), ErrUnexpectedSigningMethod},
      {"alg not text", handMade(R"({"alg":256})", R"({"uid":"u"})"), ErrUnexpectedSigningMethod},
      {"other secret", handMade(hs256, R"({"uid":"u"})", HmacDigest::sha256, "other"), ErrSignatureInvalid},
      {"claims changed", forged(R"({"uid":"admin"})"), ErrSignatureInvalid},
      {"signature empty", goodHeader + "." + base64RawUrlEncode(R"({"uid":"u"})") + ".", ErrSignatureInvalid},
      {"signature cut", good.substr(0, good.size() - 3), ErrSignatureInvalid},  // 30 bytes left
      {"expired and forged", forged(R"({"uid":"u","exp":1})"), ErrSignatureInvalid},
      {"exp not a number", handMade(hs256, R"({"uid":"u","exp":"2099"})"), ErrInvalidClaims},
      {"exp a boolean", handMade(hs256, R"({"uid":"u","exp":true})"), ErrInvalidClaims},
      {"nbf not a number", handMade(hs256, R"({"uid":"u","nbf":null})"), ErrInvalidClaims},
      {"exp passed", handMade(hs256, R"({"uid":"u","exp":1699999999})"), ErrExpired},
      {"exp is now", handMade(hs256, R"({"uid":"u","exp":1700000000})"), ErrExpired},
      {"nbf ahead", handMade(hs256, R"({"uid":"u","nbf":1700000001})"), ErrNotValidYet},
  };
  // The search for leaks cuts the token into pieces of 8 characters and looks for each in the
  // message; a shorter rest is skipped, and the empty token has no pieces.
  for (const auto& c : cases) {
    auto r = verify(c.token, kSecret, at(kNow));
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(is(r.error(), c.want)) << c.name << ": " << r.error().message();
    // Messages go to logs: no part of the token may show up in them.
    for (std::size_t i = 0; i + 8 <= c.token.size(); i += 8)
      EXPECT_EQ(r.error().message().find(c.token.substr(i, 8)), std::string::npos) << c.name;
  }
}

// A token is valid from nbf on and until just before exp. An exp of 1700000001.9 counts as
// 1700000001, so it is refused at that second although 0.9 of a second would seem to remain.
TEST(Jwt, TimeClaimsAreWholeSecondsWithoutLeeway) {
  const std::string hs256 = R"({"alg":"HS256"})";
  struct Case {
    const char* claims;
    Time now;
    bool valid;
  } cases[] = {
      {R"({"uid":"u"})", at(kNow), true},                         // neither claim: no limit
      {R"({"exp":1700000001})", at(kNow), true},                  // one second left
      {R"({"exp":1700000001})", at(kNow, 999999999), true},       // a nanosecond left
      {R"({"exp":1700000001})", at(kNow + 1), false},
      {R"({"exp":1700000001.9})", at(kNow + 1), false},           // fraction dropped
      {R"({"nbf":1700000000})", at(kNow), true},                  // valid from this instant
      {R"({"nbf":1700000000})", at(kNow - 1, 999999999), false},  // a nanosecond early
      {R"({"nbf":1699999999,"exp":1700000001})", at(kNow), true},
  };
  for (const auto& c : cases) {
    auto r = verify(handMade(hs256, c.claims), kSecret, c.now);
    EXPECT_EQ(bool(r), c.valid) << c.claims << " at " << c.now.unixNanos() << (r ? "" : ": " + r.error().message());
  }
}

TEST(Jwt, RefusesEmptySecretsAndNonObjectClaims) {
  Json claims;
  claims["uid"] = "u";
  auto signedEmpty = sign(claims, "");
  ASSERT_FALSE(signedEmpty);
  EXPECT_TRUE(is(signedEmpty.error(), ErrEmptyKey));
  // A token MACed with an empty key is no proof of anything.
  auto verifiedEmpty = verify(handMade(R"({"alg":"HS256"})", R"({"uid":"u"})", HmacDigest::sha256, ""), "", at(kNow));
  // The MAC matches the empty secret, so a check of the signature alone would accept this token;
  // the key has to be refused for being empty.
  ASSERT_FALSE(verifiedEmpty);
  EXPECT_TRUE(is(verifiedEmpty.error(), ErrEmptyKey));
  // An array is valid JSON but holds no named claims, so signing fails even with a usable secret.
  EXPECT_FALSE(sign(Json::array({1, 2}), kSecret));
}

TEST(Jwt, ClaimsAreWrittenWithTheSystemJsonRules) {
  Json claims;
  claims["uid"] = "<a&b>";
  auto token = sign(claims, kSecret).value();
  auto middle = token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
  EXPECT_EQ(base64RawUrlDecode(middle).value(), R"({"uid":"\u003ca\u0026b\u003e"})");
  EXPECT_EQ(verify(token, kSecret, at(kNow)).value()["uid"], "<a&b>");
}

}  // namespace
}  // namespace corvanta::crypto::jwt
