#pragma once
// Wall-clock instants as the records and the API use them. A Time is either the zero time
// (never set; JSON "0001-01-01T00:00:00Z", SQL NULL for optional columns) or an instant with
// nanosecond precision. Values are plain data.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

class Time {
 public:
  using Clock = std::chrono::system_clock;
  Time() = default;  // the zero time
  static Time now();
  static Time fromUnixNanos(int64_t ns) { return Time(ns); }
  static Time fromTimePoint(Clock::time_point tp);

  bool isZero() const { return !set_; }
  int64_t unixNanos() const { return ns_; }
  double unixSeconds() const { return double(ns_) / 1e9; }
  Clock::time_point timePoint() const;

  Time add(std::chrono::nanoseconds d) const { return set_ ? Time(ns_ + d.count()) : *this; }
  std::chrono::nanoseconds since(const Time& earlier) const { return std::chrono::nanoseconds(ns_ - earlier.ns_); }

  // RFC 3339 in the local zone with only the fraction digits needed ("Z" for UTC);
  // the zero time is "0001-01-01T00:00:00Z".
  std::string rfc3339() const;
  // The database text form: local time "2024-03-01 20:15:07.5+08:00".
  std::string sqlText() const;
  // Parses the database forms: that text, with "T", without offset (UTC), minutes only,
  // or a date alone. Also accepts RFC 3339. Empty optional when it is none of these.
  static std::optional<Time> parse(std::string_view text);

  friend bool operator==(const Time& a, const Time& b) { return a.set_ == b.set_ && a.ns_ == b.ns_; }
  friend auto operator<=>(const Time& a, const Time& b) {
    if (a.set_ != b.set_) return a.set_ <=> b.set_;
    return a.ns_ <=> b.ns_;
  }

 private:
  explicit Time(int64_t ns) : ns_(ns), set_(true) {}
  int64_t ns_ = 0;
  bool set_ = false;
};

// "1.5ms"-style text of a duration, as the development log writes it.
std::string durationText(std::chrono::nanoseconds d);

}  // namespace corvanta
