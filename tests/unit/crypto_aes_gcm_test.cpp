/*
 * Checks AES-256-GCM sealing and opening against published vectors, by round trips and by
 * tampering. Keys, nonces and messages are raw bytes held in strings, and a sealed message is the
 * ciphertext with the tag appended. Opening needs the same key and nonce as sealing. Two kinds of
 * failure are kept apart: a message that does not authenticate, and a key or nonce of the wrong
 * size.
 */
#include <gtest/gtest.h>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"

namespace corvanta::crypto {
namespace {

// Turns two digits at a time into one byte, so "cafe" gives the bytes 0xca 0xfe. An odd last digit
// is dropped, and stoi throws if a pair does not start with a hex digit.
std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// The published GCM reference vectors, cases 13-15 (256-bit keys, no additional data).
TEST(AesGcm, MatchesPublishedVectors) {
  // With an empty plaintext the sealed text is the tag alone: 32 hex digits, 16 bytes.
  struct Case {
    const char *key, *nonce, *plain, *sealed;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : cases) {
    auto sealed = aesGcmSeal(unhex(c.key), unhex(c.nonce), unhex(c.plain));
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_EQ(hex(*sealed), c.sealed);
    auto opened = aesGcmOpen(unhex(c.key), unhex(c.nonce), unhex(c.sealed));
    ASSERT_TRUE(opened);
    EXPECT_EQ(hex(*opened), c.plain);
  }
}

TEST(AesGcm, SealedLengthIsPlainPlusTagAndRoundTrips) {
  // SHA-256 yields 32 raw bytes, exactly the key size needed.
  std::string key = sha256("server secret");
  std::string nonce = randomBytes(kAesGcmNonceBytes).value();
  // The lengths sit on and around the 16-byte block, where padding or a lost partial block would
  // show.
  for (std::size_t n : {0, 1, 3, 15, 16, 17, 1000}) {
    std::string plain = randomBytes(n).value();
    auto sealed = aesGcmSeal(key, nonce, plain).value();
    EXPECT_EQ(sealed.size(), n + kAesGcmTagBytes);
    EXPECT_EQ(aesGcmOpen(key, nonce, sealed).value(), plain);
  }
}

TEST(AesGcm, AnyChangeFailsAuthentication) {
  std::string key = sha256("k1");
  std::string nonce(kAesGcmNonceBytes, '\x07');
  std::string sealed = aesGcmSeal(key, nonce, "qbittorrent password").value();

  auto expectRefused = [](const Result<std::string>& r, const std::string& what) {
    ASSERT_FALSE(r) << what;
    EXPECT_TRUE(is(r.error(), ErrAesGcmAuthFailed)) << what;
  };
  // The plaintext has 20 bytes and the tag 16, so the flips cover ciphertext (0 to 19) and tag (20
  // to 35) alike.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    std::string flipped = sealed;
    flipped[i] = char(flipped[i] ^ 0x01);
    expectRefused(aesGcmOpen(key, nonce, flipped), "byte " + std::to_string(i));
  }
  expectRefused(aesGcmOpen(sha256("k2"), nonce, sealed), "other key");
  expectRefused(aesGcmOpen(key, std::string(kAesGcmNonceBytes, '\x08'), sealed), "other nonce");
  expectRefused(aesGcmOpen(key, nonce, sealed.substr(0, sealed.size() - 1)), "truncated");
  expectRefused(aesGcmOpen(key, nonce, sealed.substr(0, 5)), "shorter than a tag");
}

TEST(AesGcm, RefusesWrongKeyAndNonceSizes) {
  std::string nonce(kAesGcmNonceBytes, '\0');
  // A 16-byte key would be valid for AES-128, but this interface takes 32 bytes and nothing else
  // tried here.
  EXPECT_FALSE(aesGcmSeal(std::string(16, 'k'), nonce, "x"));
  EXPECT_FALSE(aesGcmSeal(std::string(33, 'k'), nonce, "x"));
  EXPECT_FALSE(aesGcmSeal(std::string(32, 'k'), std::string(16, '\0'), "x"));
  // The 20 bytes of input are longer than a tag, so the key length is what gets refused, with an
  // error other than the authentication one.
  auto r = aesGcmOpen(std::string(31, 'k'), nonce, std::string(20, '\0'));
  ASSERT_FALSE(r);
  EXPECT_FALSE(is(r.error(), ErrAesGcmAuthFailed));
}

}  // namespace
}  // namespace corvanta::crypto
