/*
 * Converts between 64-bit nanosecond counts since 1970 and date texts, and words durations. Both
 * text forms go through one formatter, which asks the system zone for its offset at that very
 * instant. Parsing goes the other way without the system zone: it reads fields left to right,
 * turns the date into a day number by integer arithmetic and subtracts the offset written in the
 * text, or none. The zero time is handled apart on both paths, since its stored count of 0 would
 * otherwise read as 1970.
 */
#include "platform/time.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace corvanta {

namespace {

// Civil-from-days and back (proleptic Gregorian), so UTC conversion never depends on timegm.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end of its year and shifts no later
  // month. 1970-01-01 becomes day 306 of year 1969 and gives 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Rounds toward minus infinity; plain division would put negative years in the wrong era and
  // make yoe negative.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// Offset of local time from UTC, in seconds, at the given Unix second.
long localOffset(int64_t unixSec) {
  time_t t = time_t(unixSec);
  struct tm lt;
  localtime_r(&t, &lt);
  return lt.tm_gmtoff;
}

std::string fraction(int64_t nanos) {
  // Without this early return the zero-stripping loop would leave a lone dot.
  if (nanos == 0) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%09lld", (long long)nanos);
  std::string s(buf);
  while (s.back() == '0') s.pop_back();
  return s;
}

std::string format(int64_t ns, char sep, bool zForUTC) {
  // Floors instead of truncating, so nanos stays within 0..999999999 before 1970 too: -1500000000
  // gives sec -2 and nanos 500000000.
  int64_t sec = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
  int64_t nanos = ns - sec * 1000000000;
  long off = localOffset(sec);
  // The offset is already added, so gmtime_r yields local fields.
  time_t local = time_t(sec + off);
  struct tm tmv;
  gmtime_r(&local, &tmv);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, sep,
                tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  std::string out = std::string(buf) + fraction(nanos);
  if (off == 0 && zForUTC) return out + "Z";
  char z[32];
  long a = off < 0 ? -off : off;
  // The sign is printed on its own because -1800 seconds has zero whole hours and must still read
  // -00:30.
  std::snprintf(z, sizeof z, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
  return out + z;
}

// Reads exactly n decimal digits at pos; out is left untouched on failure.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

Time Time::now() { return fromTimePoint(Clock::now()); }

Time Time::fromTimePoint(Clock::time_point tp) {
  return Time(std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count());
}

Time::Clock::time_point Time::timePoint() const {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns_)));
}

std::string Time::rfc3339() const {
  if (!set_) return "0001-01-01T00:00:00Z";
  return format(ns_, 'T', true);
}

std::string Time::sqlText() const {
  if (!set_) return "0001-01-01 00:00:00+00:00";
  return format(ns_, ' ', false);
}

std::optional<Time> Time::parse(std::string_view s) {
  int y, mo, d, h = 0, mi = 0, sec = 0;
  // The length test comes before s[4] and s[7] are read.
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  size_t p = 10;
  int64_t nanos = 0;
  long off = 0;
  if (p < s.size()) {
    if (s[p] != ' ' && s[p] != 'T') return std::nullopt;
    ++p;
    if (!digits(s, p, 2, h) || p + 2 >= s.size() + 0 || s[p + 2] != ':' || !digits(s, p + 3, 2, mi)) return std::nullopt;
    p += 5;
    if (p < s.size() && s[p] == ':') {
      if (!digits(s, p + 1, 2, sec)) return std::nullopt;
      p += 3;
      if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
        ++p;
        // Weight of the next digit: ".5" adds 5 * 100000000. After nine digits it reaches 0, so
        // further digits are consumed but ignored.
        int64_t scale = 100000000;
        size_t start = p;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
          if (scale > 0) nanos += (s[p] - '0') * scale;
          scale /= 10;
          ++p;
        }
        if (p == start) return std::nullopt;
      }
    }
    if (p < s.size()) {
      if (s[p] == 'Z' || s[p] == 'z') {
        ++p;
      } else if (s[p] == '+' || s[p] == '-') {
        int oh, om = 0;
        if (!digits(s, p + 1, 2, oh)) return std::nullopt;
        size_t q = p + 3;
        // The colon and the minutes are both optional: +08:00, +0800 and +08 all give 28800.
        if (q < s.size() && s[q] == ':') ++q;
        if (q < s.size()) {
          if (!digits(s, q, 2, om)) return std::nullopt;
          q += 2;
        }
        off = (oh * 3600L + om * 60L) * (s[p] == '-' ? -1 : 1);
        p = q;
      } else {
        return std::nullopt;
      }
    }
    if (p != s.size()) return std::nullopt;
  }
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
  // Nanoseconds since 1970 in 64 bits span 1678..2261; earlier texts are the zero time.
  if (y < 1678) return Time();
  if (y > 2261) return std::nullopt;
  int64_t days = daysFromCivil(y, unsigned(mo), unsigned(d));
  // Local time minus offset is UTC: 20:15:07+08:00 becomes 12:15:07.
  int64_t unixSec = days * 86400 + h * 3600 + mi * 60 + sec - off;
  return Time::fromUnixNanos(unixSec * 1000000000 + nanos);
}

std::string durationText(std::chrono::nanoseconds d) {
  double ns = double(d.count());
  char buf[64];
  // The magnitude picks the unit while the signed value is printed, so -1500000 ns reads -1.5ms.
  double a = ns < 0 ? -ns : ns;
  if (a < 1e3) std::snprintf(buf, sizeof buf, "%gns", ns);
  else if (a < 1e6) std::snprintf(buf, sizeof buf, "%gµs", ns / 1e3);
  else if (a < 1e9) std::snprintf(buf, sizeof buf, "%gms", ns / 1e6);
  else std::snprintf(buf, sizeof buf, "%gs", ns / 1e9);
  return buf;
}

}  // namespace corvanta
