/*
 * Checks the keyed hashes against known values for SHA-256, SHA-384 and SHA-512, and the
 * comparison meant for such values. Keys and data are raw bytes in strings; results are raw too
 * and pass through hex() to be compared with the expected text. hmacSha256 covers the SHA-256
 * case, while hmac takes the digest as an argument.
 */
#include <gtest/gtest.h>

#include "platform/crypto/hash.h"
#include "platform/crypto/hmac.h"

namespace corvanta::crypto {
namespace {

// Key and data are std::string so that they can hold arbitrary bytes; the digests are lower-case
// hex.
struct HmacVector {
  std::string key, data;
  const char *sha256, *sha384, *sha512;
};

// RFC 4231 test cases 1, 2 and 6 (the last with a key longer than the block).
const HmacVector kVectors[] = {
    {std::string(20, '\x0b'), "Hi There",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
     "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
    {"Jefe", "what do ya want for nothing?",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
     "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
     "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
};

// The 131-byte key exceeds both block sizes, 64 bytes for SHA-256 and 128 for the other two, so
// all three digests must hash the key first.
TEST(Hmac, MatchesRfc4231ForEachDigest) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(hex(hmacSha256(v.key, v.data).value()), v.sha256);
    EXPECT_EQ(hex(hmac(HmacDigest::sha384, v.key, v.data).value()), v.sha384);
    EXPECT_EQ(hex(hmac(HmacDigest::sha512, v.key, v.data).value()), v.sha512);
  }
}

TEST(Hmac, EmptyKeyAndDataAreAccepted) {
  // Known value of HMAC-SHA256 with an empty key over empty data.
  EXPECT_EQ(hex(hmacSha256("", "").value()), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// The differences lie in the first byte, the last byte and the length. The explicit lengths keep
// the zero byte inside "a\0c"; a comparison that stopped there would call it equal to "a".
TEST(ConstantTimeEquals, ComparesWholeContentsAndLength) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {std::string("a\0c", 3), std::string("a\0c", 3), true},
      {"abc", "abd", false},
      {"abc", "xbc", false},
      {"abc", "ab", false},
      {"", "a", false},
      {std::string("a\0c", 3), "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(constantTimeEquals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace corvanta::crypto
