// The read routes' answer cache: a body is served only at the write generation it was computed
// at, an answer computed before a newer one was stored is never kept, and the bounds hold.
#include <gtest/gtest.h>

#include "handler/answer_cache.h"

namespace corvanta::handler {
namespace {

AnswerCache::Body text(const std::string& s) { return std::make_shared<const CachedAnswer>(CachedAnswer{s, {}}); }

std::string got(const AnswerCache& cache, const std::string& key, uint64_t generation) {
  auto body = cache.find(key, generation);
  return body ? body->plain : "(none)";
}

TEST(AnswerCache, ServesABodyOnlyAtItsGeneration) {
  AnswerCache cache(8, 1024);
  cache.put("a", 5, text("five"));
  EXPECT_EQ(got(cache, "a", 5), "five");
  EXPECT_EQ(got(cache, "b", 5), "(none)");
  EXPECT_EQ(got(cache, "a", 6), "(none)");
  EXPECT_EQ(got(cache, "a", 4), "(none)");

  cache.put("a", 4, text("four"));  // computed before the write that made generation 5
  EXPECT_EQ(got(cache, "a", 5), "five");
  EXPECT_EQ(got(cache, "a", 4), "(none)");

  cache.put("b", 6, text("six"));  // a newer generation drops every older body
  EXPECT_EQ(got(cache, "b", 6), "six");
  EXPECT_EQ(got(cache, "a", 5), "(none)");
  EXPECT_EQ(got(cache, "a", 6), "(none)");
}

TEST(AnswerCache, KeepsWithinItsBoundsOldestOut) {
  AnswerCache cache(3, 10);
  for (const char* key : {"k1", "k2", "k3", "k4"}) cache.put(key, 1, text("ab"));
  EXPECT_EQ(got(cache, "k1", 1), "(none)");  // the fourth entry pushed the first one out
  EXPECT_EQ(got(cache, "k2", 1), "ab");
  EXPECT_EQ(got(cache, "k4", 1), "ab");

  cache.put("big", 1, text("0123456789"));  // exactly the byte bound: everything else goes
  EXPECT_EQ(got(cache, "big", 1), "0123456789");
  EXPECT_EQ(got(cache, "k4", 1), "(none)");
  cache.put("huge", 1, text("0123456789a"));  // over the bound: not kept, nothing evicted
  EXPECT_EQ(got(cache, "huge", 1), "(none)");
  EXPECT_EQ(got(cache, "big", 1), "0123456789");

  cache.put("big", 1, text("other"));  // a second computation at the same generation
  EXPECT_EQ(got(cache, "big", 1), "0123456789");
}

}  // namespace
}  // namespace corvanta::handler
