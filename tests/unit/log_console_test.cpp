// The development preset's console lines and the choice of preset from the configuration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>

#include "config/new_logger.h"
#include "log_harness.h"

namespace corvanta::log {
namespace {

using namespace std::chrono_literals;
using testing::Harness;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Runs the test body with the local zone set to UTC, restoring the zone afterwards.
class UtcZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

using LogConsole = UtcZone;

TEST_F(LogConsole, LineLayout) {
  Harness h(true, 1700000000123456789);  // 2023-11-14T22:13:20.123 UTC
  int line = __LINE__ + 1;
  h.logger->info("server ready", {{"port", 8080}, {"dur", 1500us}, {"name", "a\"b"}, {"debug", true}});
  auto lines = h.sink.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "2023-11-14T22:13:20.123+0000\tINFO\tunit/log_console_test.cpp:" + std::to_string(line) +
                "\tserver ready\t{\"port\": 8080, \"dur\": \"1.5ms\", \"name\": \"a\\\"b\", \"debug\": true}");
}

TEST_F(LogConsole, NoFieldsNoTrailingObject) {
  Harness h(true, 1700000000000000000);
  h.logger->debug("quiet");
  EXPECT_THAT(
      h.sink.lines().at(0),
      MatchesRegex(R"(2023-11-14T22:13:20\.000\+0000	DEBUG	unit/log_console_test\.cpp:[0-9]+	quiet)"));
}

TEST_F(LogConsole, StackTraceFromWarnUp) {
  Harness h(true);
  h.logger->info("plain");
  h.logger->warn("careful", {{"k", "v"}});
  std::string text = h.sink.text();
  size_t warnAt = text.find("\tWARN\t");
  ASSERT_NE(warnAt, std::string::npos);
  // The info entry is one physical line; the warn entry continues with frames.
  EXPECT_EQ(text.find('\n'), text.rfind('\n', warnAt));
  EXPECT_THAT(text.substr(warnAt), HasSubstr("careful\t{\"k\": \"v\"}\n"));
  EXPECT_GT(std::count(text.begin() + warnAt, text.end(), '\n'), 1);
}

TEST(LogPreset, ChosenByAppDebug) {
  config::Config cfg;
  EXPECT_FALSE(newLogger(cfg)->enabled(Level::debug));
  EXPECT_TRUE(newLogger(cfg)->enabled(Level::info));
  cfg.App.Debug = true;
  EXPECT_TRUE(newLogger(cfg)->enabled(Level::debug));
}

}  // namespace
}  // namespace corvanta::log
