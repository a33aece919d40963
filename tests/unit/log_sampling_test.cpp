// Sampling of repeated messages in the production preset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "log_harness.h"

namespace corvanta::log {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

// The "i" fields of the lines written, in order.
std::vector<int> writtenIndexes(const Harness& h) {
  std::vector<int> out;
  for (const auto& line : h.sink.lines()) out.push_back(nlohmann::json::parse(line)["i"].get<int>());
  return out;
}

TEST(LogSampling, FirstHundredThenEveryHundredthWithinOneSecond) {
  Harness h(false);
  for (int i = 1; i <= 1000; ++i) {
    h.logger->info("flood", {{"i", i}});
    if (i % 100 == 0) h.advance(90ms);  // 0.9 s in all: still one window
  }
  // The first 100 entries and then 200, 300 and so on up to 1000, which makes 109 lines.
  std::vector<int> expected;
  for (int i = 1; i <= 100; ++i) expected.push_back(i);
  for (int i = 200; i <= 1000; i += 100) expected.push_back(i);
  EXPECT_EQ(writtenIndexes(h), expected);
}

TEST(LogSampling, CountedPerMessageAndLevel) {
  Harness h(false);
  // 150 stays short of the 200th repeat, so every separate count ends at exactly 100. If the two
  // levels of "a" shared a count, its 300 entries would leave only 102 lines.
  for (int i = 1; i <= 150; ++i) {
    h.logger->info("a", {{"i", i}});
    h.logger->info("b", {{"i", i}});
    h.logger->warn("a", {{"i", i}});
  }
  std::map<std::string, int> counts;
  for (const auto& line : h.sink.lines()) {
    auto j = nlohmann::json::parse(line);
    counts[j["level"].get<std::string>() + "/" + j["msg"].get<std::string>()]++;
  }
  EXPECT_EQ(counts, (std::map<std::string, int>{{"info/a", 100}, {"info/b", 100}, {"warn/a", 100}}));
}

TEST(LogSampling, NextSecondStartsAFreshWindow) {
  Harness h(false);
  for (int i = 1; i <= 150; ++i) h.logger->info("flood", {{"i", i}});
  // The clock starts 0.123 s into a second, so 999 ms later a new clock second has already begun.
  // Entry 151 is dropped all the same: the window runs from its first message, not from the
  // clock's full seconds.
  h.advance(999ms);
  h.logger->info("flood", {{"i", 151}});  // still the first window: dropped
  h.advance(1ms);
  for (int i = 152; i <= 160; ++i) h.logger->info("flood", {{"i", i}});
  auto written = writtenIndexes(h);
  // 100 lines from the first window and the nine entries 152 to 160 from the second.
  ASSERT_EQ(written.size(), 109u);
  EXPECT_EQ(written[99], 100);
  EXPECT_EQ(written[100], 152);
  EXPECT_EQ(written.back(), 160);
}

TEST(LogSampling, DevelopmentWritesEverything) {
  Harness h(true);
  // Under the production preset this loop would write nothing, as debug is off there.
  for (int i = 0; i < 250; ++i) h.logger->debug("flood");
  EXPECT_EQ(h.sink.lines().size(), 250u);
}

}  // namespace
}  // namespace corvanta::log
