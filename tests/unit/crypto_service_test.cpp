// CryptoService: the "enc:v1:" stored form and its pass-through rules, and MaskAPIKey.
#include <gtest/gtest.h>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/log/logger.h"
#include "service/crypto.h"

namespace corvanta::service {
namespace {

// log_ must stay declared before svc_: members are initialised in declaration order, and the
// initialiser of svc_ dereferences log_.
class Crypto : public ::testing::Test {
 protected:
  std::shared_ptr<log::Logger> log_ = log::nop();
  CryptoService svc_{"jwt-secret-one", *log_};
};

TEST_F(Crypto, StoredFormIsNonceCiphertextTagUnderTheSecretsDigest) {
  const std::string stored = svc_.Encrypt("abc");
  ASSERT_TRUE(stored.starts_with("enc:v1:"));
  EXPECT_EQ(stored.size(), 51u);  // 7 + 4 * ceil((3 + 28) / 3)
  auto raw = crypto::base64Decode(stored.substr(7));
  ASSERT_TRUE(raw);
  // GCM ciphertext is as long as its plaintext, so "abc" gives 12 + 3 + 16 = 31 bytes.
  ASSERT_EQ(raw->size(), 12u + 3u + 16u);
  // Opened independently with key = SHA-256(secret), nonce = first 12 bytes, no AAD.
  auto plain = crypto::aesGcmOpen(crypto::sha256("jwt-secret-one"), raw->substr(0, 12), raw->substr(12));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "abc");

  for (size_t n : {1u, 2u, 4u, 100u}) {
    std::string p(n, 'x');
    // Adding 2 before the integer division rounds up to whole base64 groups: n = 4 gives 34 / 3 =
    // 11 groups, so 7 + 44 = 51 characters.
    EXPECT_EQ(svc_.Encrypt(p).size(), 7 + 4 * ((n + 28 + 2) / 3)) << n;
  }
}

TEST_F(Crypto, RoundTripsWithAFreshNonceEachTime) {
  const std::string secret = "p\xc3\xa4ss w\xc3\xb6rd \xe2\x9c\x93";
  auto a = svc_.Encrypt(secret), b = svc_.Encrypt(secret);
  EXPECT_NE(a, b);
  EXPECT_EQ(svc_.Decrypt(a), secret);
  EXPECT_EQ(svc_.Decrypt(b), secret);
  EXPECT_TRUE(CryptoService::IsEncrypted(a));
  // The prefix has to match in full and in case; this one lacks the final colon.
  EXPECT_FALSE(CryptoService::IsEncrypted("enc:v1"));
  EXPECT_FALSE(CryptoService::IsEncrypted("ENC:v1:abc"));
}

TEST_F(Crypto, PassThroughRules) {
  EXPECT_EQ(svc_.Encrypt(""), "");
  const std::string once = svc_.Encrypt("k");
  EXPECT_EQ(svc_.Encrypt(once), once);  // never twice
  // Encrypt goes by the prefix alone, so even text that was never encrypted stays as it is when it
  // starts this way.
  EXPECT_EQ(svc_.Encrypt("enc:v1:whatever"), "enc:v1:whatever");

  std::string flipped = once;
  // The prefix fills indexes 0 to 6, so index 10 is the fourth base64 character. The text still
  // decodes, but a nonce byte differs and the tag check fails.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  // Dropping one whole base64 group keeps the encoding well formed. The 29 bytes shrink to 27,
  // which leaves 15 after the nonce, one too few for a tag.
  std::string cut = once.substr(0, once.size() - 4);
  const std::vector<std::string> unchanged = {
      "",
      "plain value",
      "enc:v1:",
      "enc:v1:***not base64***",
      "enc:v1:QUJD",                                           // 3 bytes: shorter than a nonce
      "enc:v1:" + crypto::base64Encode(std::string(12, 'n')),  // nonce, no tag
      flipped,
      cut,
      "enc:v1:" + once.substr(7) + "\n",
  };
  for (const auto& v : unchanged) EXPECT_EQ(svc_.Decrypt(v), v) << v;

  // Another secret cannot open it and hands the stored form back.
  CryptoService other("jwt-secret-two", *log_);
  EXPECT_EQ(other.Decrypt(once), once);
}

TEST_F(Crypto, WithoutKeyMaterialEverythingPassesThrough) {
  // A secret made only of whitespace counts as no secret at all.
  for (const char* secret : {"", "   ", "\t\n"}) {
    CryptoService none(secret, *log_);
    EXPECT_FALSE(none.HasKey());
    EXPECT_EQ(none.Encrypt("plain"), "plain");
    const std::string stored = svc_.Encrypt("plain");
    EXPECT_EQ(none.Decrypt(stored), stored);
  }
  // The secret is used exactly as configured: surrounding spaces change the key.
  CryptoService padded(" jwt-secret-one ", *log_);
  // A failed Decrypt returns its input, so the prefix is still there; with the same key the result
  // would be "x".
  EXPECT_EQ(padded.Decrypt(svc_.Encrypt("x")).substr(0, 7), "enc:v1:");
}

TEST(MaskAPIKey, ShowsFourAndFour) {
  // Outer whitespace is trimmed before the length is judged, while inner spaces count. Seven
  // characters are masked completely; eight are enough to show four at each end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abcdefgh", "abcd****efgh"},      {"abcdefg", "****"},
      {"  abcdefgh  ", "abcd****efgh"},  {"", "****"},
      {"sk-1234567890", "sk-1****7890"}, {"\tab cdefgh\n", "ab c****efgh"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MaskAPIKey(in), out) << in;
}

}  // namespace
}  // namespace corvanta::service
