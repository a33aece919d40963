#pragma once
// HTTP dates: the IMF-fixdate form written in Date and Last-Modified headers, and the three
// forms a client may send in conditional headers (IMF-fixdate, RFC 850, asctime). Locale
// independent. Pure functions, safe on any thread; httpDateNow() keeps a per-thread copy
// refreshed once a second.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::http {

using SysTime = std::chrono::system_clock::time_point;

std::string formatHttpDate(SysTime t);  // "Mon, 02 Jan 2006 15:04:05 GMT"
std::optional<SysTime> parseHttpDate(std::string_view text);
std::string_view httpDateNow();

}  // namespace corvanta::http
