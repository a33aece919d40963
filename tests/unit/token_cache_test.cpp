// The guard's cache of verified tokens: a hit gives the claims back only while "exp" lies in
// the future (no leeway), and the cache stays bounded.
#include <gtest/gtest.h>

#include "middleware/token_cache.h"

namespace corvanta::middleware {
namespace {

Time at(int64_t seconds, int64_t nanos = 0) { return Time::fromUnixNanos(seconds * 1'000'000'000 + nanos); }

service::Claims claims(const std::string& uid, int64_t exp) {
  service::Claims c;
  c.UserID = uid;
  c.Role = "user";
  c.ExpiresAt = exp;
  return c;
}

TEST(VerifiedTokenCache, HitsOnlyBeforeExpiry) {
  VerifiedTokenCache cache;
  cache.put("tok-a", claims("a", 1000));
  auto hit = cache.find("tok-a", at(999, 999'999'999));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->UserID, "a");
  EXPECT_FALSE(cache.find("tok-a", at(1000)));  // the instant of expiry is already too late
  EXPECT_FALSE(cache.find("tok-a", at(10)));    // and the expired entry is gone
  EXPECT_FALSE(cache.find("tok-b", at(10)));
  EXPECT_FALSE(cache.find("tok-", at(10)));

  cache.put("no-exp", claims("n", 0));
  EXPECT_TRUE(cache.find("no-exp", at(4'000'000'000)));
  cache.put("far", claims("f", INT64_MAX));
  EXPECT_TRUE(cache.find("far", at(4'000'000'000)));
}

TEST(VerifiedTokenCache, StaysBounded) {
  VerifiedTokenCache cache;
  const size_t capacity = VerifiedTokenCache::kShards * VerifiedTokenCache::kEntriesPerShard;
  for (size_t i = 0; i < capacity * 3; ++i) cache.put("token-" + std::to_string(i), claims(std::to_string(i), 0));
  size_t kept = 0;
  for (size_t i = 0; i < capacity * 3; ++i) kept += bool(cache.find("token-" + std::to_string(i), at(1)));
  EXPECT_LE(kept, capacity);
  EXPECT_GT(kept, 0u);
  // The newest entry always survives its own insertion.
  EXPECT_TRUE(cache.find("token-" + std::to_string(capacity * 3 - 1), at(1)));
}

}  // namespace
}  // namespace corvanta::middleware
