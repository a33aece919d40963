// The production preset's JSON lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "log_harness.h"
#include "platform/error.h"

namespace corvanta::log {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::Harness;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

// Writes entries with the production preset and reads them back with a JSON parser, falling back
// on the raw text where parsing would hide a difference. Format, escaping and level tests use a
// Harness, with lines kept in memory and a fixed clock, while the fatal and concurrency tests go
// through a real descriptor.
Json parseLine(const std::string& line) {
  // Throws (and fails the test) on anything that is not one valid JSON object.
  return Json::parse(line);
}

// Relies on ordered_json, which keeps keys as they stood in the line; plain nlohmann::json would
// sort them and hide a wrong order.
std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(LogJson, LineShapeAndFieldOrder) {
  Harness h(false);
  // Must stay directly above the log call, because the caller field is expected to name the line
  // on which that call begins.
  int line = __LINE__ + 1;
  h.logger->info(
      "request done",
      {{"method", "GET"}, {"status", 200}, {"ok", true}, {"ratio", 0.25}, {"dur", 1500us}, {"error", Error("boom")}});
  auto lines = h.sink.lines();
  ASSERT_EQ(lines.size(), 1u);
  Json j = parseLine(lines[0]);
  EXPECT_THAT(keysOf(j),
              ElementsAre("level", "ts", "caller", "msg", "method", "status", "ok", "ratio", "dur", "error"));
  EXPECT_EQ(j["level"], "info");
  // Near 1.7 billion, neighbouring doubles lie about 0.00000024 apart, so the last digits of the
  // nanoseconds are rounded away on both sides alike.
  EXPECT_DOUBLE_EQ(j["ts"].get<double>(), 1700000000.123456789);
  EXPECT_EQ(j["caller"], "unit/log_json_test.cpp:" + std::to_string(line));
  EXPECT_EQ(j["msg"], "request done");
  EXPECT_EQ(j["method"], "GET");
  EXPECT_EQ(j["status"], 200);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["ratio"], 0.25);
  EXPECT_EQ(j["dur"], 0.0015);
  EXPECT_EQ(j["error"], "boom");
  std::string text = h.sink.text();
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(LogJson, TimestampIsAPlainNumberEvenOnWholeSeconds) {
  Harness h(false, 1700000000000000000);
  h.logger->info("tick");
  // Compared as text, since a parser would read 1700000000 and 1.7e9 as the same value.
  EXPECT_THAT(h.sink.lines().at(0), StartsWith(R"({"level":"info","ts":1700000000,"caller":)"));
}

struct DurationCase {
  std::chrono::nanoseconds d;
  std::string text;
};

// The test framework finds this by the type's namespace, so it must stay beside the type; without
// it a failing parameter may be printed as raw bytes.
void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.d.count() << "ns"; }

class LogJsonDuration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(LogJsonDuration, WrittenAsSeconds) {
  Harness h(false);
  h.logger->info("timed", {{"dur", GetParam().d}});
  // The key before and the brace after pin the whole number: 2.0 would not pass for 2.
  EXPECT_THAT(h.sink.lines().at(0), HasSubstr(",\"dur\":" + GetParam().text + "}"));
}

// Each value is in seconds without padding zeros: 90 min is 5400 s and 250 ms is 0.25 s, which
// gives 5400.25.
INSTANTIATE_TEST_SUITE_P(LogJson, LogJsonDuration,
                         ::testing::Values(DurationCase{1500us, "0.0015"}, DurationCase{2s, "2"},
                                           DurationCase{0ns, "0"}, DurationCase{-1ms, "-0.001"},
                                           DurationCase{90min + 250ms, "5400.25"}));

TEST(LogJson, OddFloatsStayValidJson) {
  Harness h(false);
  h.logger->info("floats", {{"nan", std::nan("")}, {"inf", HUGE_VAL}, {"tiny", 1e-7}, {"big", 1e21}});
  Json j = parseLine(h.sink.lines().at(0));
  // JSON has no number for NaN or infinity, so these become strings, while very small and very
  // large finite values stay numbers.
  EXPECT_EQ(j["nan"], "NaN");
  EXPECT_EQ(j["inf"], "+Inf");
  EXPECT_EQ(j["tiny"], 1e-7);
  EXPECT_EQ(j["big"], 1e21);
}

struct EscapeCase {
  std::string name;
  std::string raw;
  std::string decoded;  // what a JSON reader gets back
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class LogJsonEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(LogJsonEscaping, KeysMessagesAndValuesReadBack) {
  Harness h(false);
  const auto& c = GetParam();
  h.logger->info(c.raw, {{c.raw, c.raw}});
  auto lines = h.sink.lines();
  ASSERT_EQ(lines.size(), 1u);
  // A line break in the input must come out escaped, or a reader going line by line would see two
  // broken entries.
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
  Json j = parseLine(lines[0]);
  EXPECT_EQ(j["msg"], c.decoded);
  ASSERT_TRUE(j.contains(c.decoded));
  EXPECT_EQ(j[c.decoded], c.decoded);
}

// Every undecodable byte gets a replacement character of its own, so the cut-off sequence at the
// end of the invalid case gives two and the surrogate half gives three. The zero byte is added
// separately because a string built from a plain literal would stop at it.
INSTANTIATE_TEST_SUITE_P(
    LogJson, LogJsonEscaping,
    ::testing::Values(EscapeCase{"quote and backslash", "say \"hi\" C:\\dir", "say \"hi\" C:\\dir"},
                      EscapeCase{"line breaks and tabs", "a\nb\r\tc", "a\nb\r\tc"},
                      EscapeCase{"control bytes", std::string("x\x01y\x1f\x7f", 5) + std::string(1, '\0') + "z",
                                 std::string("x\x01y\x1f\x7f", 5) + std::string(1, '\0') + "z"},
                      EscapeCase{"utf-8 kept", "电影 café 🎬", "电影 café 🎬"},
                      EscapeCase{"invalid utf-8 replaced", "bad\xff\xc3(end\xe2\x82",
                                 "bad\xef\xbf\xbd\xef\xbf\xbd(end\xef\xbf\xbd\xef\xbf\xbd"},
                      EscapeCase{"surrogate half replaced", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
                      EscapeCase{"html characters untouched", "<a href='x'>&</a>", "<a href='x'>&</a>"}));

TEST(LogJson, LevelsAndStackTraces) {
  Harness h(false);
  EXPECT_FALSE(h.logger->enabled(Level::debug));
  EXPECT_TRUE(h.logger->enabled(Level::info));
  h.logger->debug("hidden");
  h.logger->info("shown info");
  h.logger->warn("shown warn", {{"k", 1}});
  h.logger->error("shown error", {{"k", 2}});
  auto lines = h.sink.lines();
  // Four calls but three lines, as the debug entry is below this preset's level.
  ASSERT_EQ(lines.size(), 3u);
  Json info = parseLine(lines[0]), warn = parseLine(lines[1]), error = parseLine(lines[2]);
  EXPECT_EQ(info["msg"], "shown info");
  EXPECT_EQ(warn["level"], "warn");
  EXPECT_FALSE(warn.contains("stacktrace"));
  EXPECT_EQ(error["level"], "error");
  // The stack trace comes after the caller's own fields and, unlike in the development preset,
  // starts at error and not at warn.
  EXPECT_THAT(keysOf(error), ElementsAre("level", "ts", "caller", "msg", "k", "stacktrace"));
  EXPECT_FALSE(error["stacktrace"].get<std::string>().empty());
}

TEST(LogJson, FatalWritesThenExitsWithOne) {
  // fatal ends the process, so the block runs in a child process, and the pattern is matched
  // against what that child wrote to standard error.
  EXPECT_EXIT(
      {
        Options o;  // the real descriptor path: standard error
        makeLogger(o)->fatal("cannot go on", {{"error", "disk full"}});
      },
      ::testing::ExitedWithCode(1), R"(\{"level":"fatal".*"msg":"cannot go on","error":"disk full")");
}

// Many threads with lines longer than a pipe's atomic write size: each line stays whole.
TEST(LogJson, ConcurrentLinesNeverInterleave) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string content;
  // Has to read while the workers write: 8 times 50 lines of over 5000 bytes make more than 2 MB,
  // far beyond what a pipe usually holds, and the writers would block for good.
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) content.append(buf, size_t(n));
  });
  Options o;
  o.fd = fds[1];
  auto logger = makeLogger(o);
  constexpr int kThreads = 8, kPerThread = 50;  // within the sampling allowance per message
  const std::string payload(5000, 'x');         // above PIPE_BUF (4096)
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // A message per thread keeps each count at 50; one shared message would reach 400 and lose
      // lines to sampling.
      std::string msg = "worker " + std::to_string(t);
      for (int i = 0; i < kPerThread; ++i) logger->info(msg, {{"i", i}, {"payload", payload}});
    });
  for (auto& th : threads) th.join();
  // Closing the write end after the writers are done is what lets the reader finish; joining it
  // first would hang. Its buffer may be used only after that join.
  close(fds[1]);
  reader.join();
  close(fds[0]);

  std::istringstream in(content);
  std::map<std::string, int> perWorker;
  int total = 0;
  for (std::string line; std::getline(in, line); ++total) {
    // Without exceptions a bad line comes back as a discarded value, so the check below can say
    // which line it was.
    Json j = Json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << "line " << total << " is not one JSON object";
    ASSERT_EQ(j["payload"], payload);
    perWorker[j["msg"]]++;
  }
  EXPECT_EQ(total, kThreads * kPerThread);
  EXPECT_EQ(perWorker.size(), size_t(kThreads));
}

}  // namespace
}  // namespace corvanta::log
