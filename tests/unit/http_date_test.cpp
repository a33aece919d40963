// The three date forms a client may send, each read to the same instant, and what none of
// them accepts; the server's own form read back.
#include "platform/http/http_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvanta::http {
namespace {

using namespace std::chrono;

std::optional<int64_t> unixSeconds(std::string_view text) {
  auto t = parseHttpDate(text);
  if (!t) return std::nullopt;
  return duration_cast<seconds>(t->time_since_epoch()).count();
}

TEST(HttpDate, ReadsEachForm) {
  constexpr int64_t k1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
      {"Sun Nov  6 08:49:37 1994", k1994},
      {"Sun Nov 06 08:49:37 1994", k1994},
      // two-digit years below 69 are in this century
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Tuesday, 02-Jan-68 00:00:00 GMT", 3092688000},
      // not quite one of the forms
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sunday, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 94", std::nullopt},
      {"Sun, 06 Nox 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unixSeconds(c.text), c.want);
  }
}

TEST(HttpDate, ReadsBackWhatItWrites) {
  const SysTime t = system_clock::from_time_t(1704164645);
  EXPECT_EQ(formatHttpDate(t), "Tue, 02 Jan 2024 03:04:05 GMT");
  EXPECT_EQ(parseHttpDate(formatHttpDate(t)), t);
}

}  // namespace
}  // namespace corvanta::http
