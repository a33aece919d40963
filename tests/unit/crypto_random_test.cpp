/*
 * Checks that random bytes come back in the requested length, differ between calls and cover the
 * whole byte range, and that generated identifiers are unique lower-case UUID text.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/crypto/random.h"

namespace corvanta::crypto {
namespace {

TEST(RandomBytes, GivesTheRequestedLengthAndFreshBytes) {
  for (std::size_t n : {std::size_t(0), std::size_t(12), std::size_t(100000)}) {
    auto r = randomBytes(n);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), n);
  }
  EXPECT_NE(randomBytes(32).value(), randomBytes(32).value());
  // A generator stuck on one value would show up as a run of equal bytes.
  auto big = randomBytes(100000).value();
  // With 100000 bytes each of the 256 values is expected about 390 times, so a missing one cannot
  // reasonably be chance.
  std::set<char> distinct(big.begin(), big.end());
  EXPECT_EQ(distinct.size(), 256u);
}

TEST(NewUUIDv4, IsLowerCaseVersion4TextAndUnique) {
  // The literal 4 is the version digit, and [89ab] is the variant digit, whose top two bits are
  // 10.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = newUUIDv4();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
}  // namespace corvanta::crypto
