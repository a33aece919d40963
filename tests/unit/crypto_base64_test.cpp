#include <gtest/gtest.h>

#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"

namespace corvanta::crypto {
namespace {

struct Vector {
  std::string bytes, standard, rawUrl;
};

// RFC 4648 section 10, plus bytes where the two alphabets differ.
const Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff", "+/8=", "-_8"},
    {std::string("\0\0\0", 3), "AAAA", "AAAA"},
};

TEST(Base64, EncodesAndDecodesKnownVectorsInBothForms) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(base64Encode(v.bytes), v.standard);
    EXPECT_EQ(base64RawUrlEncode(v.bytes), v.rawUrl);
    auto std = base64Decode(v.standard);
    ASSERT_TRUE(std) << v.standard;
    EXPECT_EQ(*std, v.bytes);
    auto url = base64RawUrlDecode(v.rawUrl);
    ASSERT_TRUE(url) << v.rawUrl;
    EXPECT_EQ(*url, v.bytes);
  }
}

TEST(Base64, RoundTripsEveryByteAtEveryTailLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  for (std::size_t len = 0; len <= all.size(); len += 1) {
    std::string bytes = all.substr(all.size() - len);
    EXPECT_EQ(base64Decode(base64Encode(bytes)).value(), bytes);
    EXPECT_EQ(base64RawUrlDecode(base64RawUrlEncode(bytes)).value(), bytes);
  }
  auto random = randomBytes(4096).value();
  EXPECT_EQ(base64Decode(base64Encode(random)).value(), random);
}

TEST(Base64, StandardDecodingRefusesEverythingButTheCanonicalText) {
  const char* bad[] = {
      "Zg",        // padding missing
      "Zg=",       // length not a multiple of 4
      "Z===",      // one character cannot hold a byte
      "====",      // only padding
      "Zg==Zg==",  // padding in the middle
      "Zm=v",      // padding inside the final group
      "Zh==",      // unused bits set: would decode like "Zg=="
      "Zm9=",      // unused bits set: would decode like "Zm8="
      "-_8=",      // URL alphabet
      "Zm9v\n",    // line break
      " Zm9v",     // white space
      "Zm9v====",  // too much padding
  };
  for (const char* text : bad) {
    auto r = base64Decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(is(r.error(), ErrInvalidBase64)) << text;
  }
}

TEST(Base64, RawUrlDecodingRefusesPaddingAndTheStandardAlphabet) {
  for (const char* text : {"Zg==", "Zm8=", "+/8", "Z", "Zh", "Zm9", "Zm9v Yg"}) {
    EXPECT_FALSE(base64RawUrlDecode(text)) << text;
  }
}

}  // namespace
}  // namespace corvanta::crypto
