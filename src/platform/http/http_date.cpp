#include "platform/http/http_date.h"

#include <charconv>
#include <cstring>
#include <ctime>

namespace corvanta::http {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void put2(char* p, int v) {
  p[0] = char('0' + v / 10);
  p[1] = char('0' + v % 10);
}

// A small cursor over the date text; every step fails the whole parse on a mismatch.
struct Scanner {
  std::string_view s;
  bool ok = true;

  bool literal(std::string_view lit) {
    if (!ok || s.substr(0, lit.size()) != lit) return ok = false;
    s.remove_prefix(lit.size());
    return true;
  }
  int number(size_t minDigits, size_t maxDigits) {
    if (!ok) return 0;
    size_t n = 0;
    while (n < s.size() && n < maxDigits && s[n] >= '0' && s[n] <= '9') ++n;
    if (n < minDigits) {
      ok = false;
      return 0;
    }
    int v = 0;
    std::from_chars(s.data(), s.data() + n, v);
    s.remove_prefix(n);
    return v;
  }
  int nameIndex(const char* const* names, int count) {
    if (!ok) return 0;
    for (int i = 0; i < count; ++i) {
      std::string_view name = names[i];
      if (s.substr(0, name.size()) == name) {
        s.remove_prefix(name.size());
        return i;
      }
    }
    ok = false;
    return 0;
  }
  void spaces() {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  }
};

std::optional<SysTime> build(int year, int mon, int day, int h, int m, int sec) {
  if (mon < 0 || mon > 11 || day < 1 || day > 31 || h > 23 || m > 59 || sec > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  time_t t = timegm(&tm);
  // The clock counts nanoseconds in 64 bits (about 1678 to 2262); a date outside that range
  // would overflow, so it is no date this server can compare.
  constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(SysTime::duration::max()).count();
  if (t >= kLimit || t <= -kLimit) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

// The forms a client may send, in the order tried. '%' directives: a/A short/long day name,
// b month name, d two-digit day, e day of one or two digits after any spaces, Y four-digit
// year, y two-digit year (69-99 are 19xx), H M S two-digit time; anything else is literal.
constexpr std::string_view kForms[] = {
    "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
    "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
    "%a %b %e %H:%M:%S %Y",       // asctime: Sun Nov  6 08:49:37 1994
};

struct DateFields {
  int year = 0, mon = 0, day = 0, h = 0, m = 0, s = 0;
};

// True when the whole text has the form; the fields are then filled.
bool scanForm(std::string_view form, std::string_view text, DateFields& f) {
  Scanner sc{text};
  for (size_t i = 0; i < form.size() && sc.ok; ++i) {
    if (form[i] != '%' || i + 1 == form.size()) {
      sc.literal(form.substr(i, 1));
      continue;
    }
    switch (form[++i]) {
      case 'a': sc.nameIndex(kDays, 7); break;
      case 'A': sc.nameIndex(kLongDays, 7); break;
      case 'b': f.mon = sc.nameIndex(kMonths, 12); break;
      case 'd': f.day = sc.number(2, 2); break;
      case 'e':
        sc.spaces();
        f.day = sc.number(1, 2);
        break;
      case 'Y': f.year = sc.number(4, 4); break;
      case 'y': {
        int yy = sc.number(2, 2);
        f.year = yy < 69 ? 2000 + yy : 1900 + yy;
        break;
      }
      case 'H': f.h = sc.number(2, 2); break;
      case 'M': f.m = sc.number(2, 2); break;
      case 'S': f.s = sc.number(2, 2); break;
      default: sc.ok = false;
    }
  }
  return sc.ok && sc.s.empty();
}

}  // namespace

std::string formatHttpDate(SysTime t) {
  time_t tt = std::chrono::system_clock::to_time_t(t);
  // to_time_t truncates toward zero; keep whole seconds below the instant.
  if (std::chrono::system_clock::from_time_t(tt) > t) --tt;
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = "Xxx, 00 Xxx 0000 00:00:00 GMT";
  char* p = out.data();
  std::memcpy(p, kDays[tm.tm_wday], 3);
  put2(p + 5, tm.tm_mday);
  std::memcpy(p + 8, kMonths[tm.tm_mon], 3);
  int year = tm.tm_year + 1900;
  put2(p + 12, year / 100 % 100);
  put2(p + 14, year % 100);
  put2(p + 17, tm.tm_hour);
  put2(p + 20, tm.tm_min);
  put2(p + 23, tm.tm_sec);
  return out;
}

std::optional<SysTime> parseHttpDate(std::string_view text) {
  for (std::string_view form : kForms) {
    DateFields f;
    if (scanForm(form, text, f)) return build(f.year, f.mon, f.day, f.h, f.m, f.s);
  }
  return std::nullopt;
}

std::string_view httpDateNow() {
  thread_local time_t cachedSecond = 0;
  thread_local std::string cached;
  time_t now = std::time(nullptr);
  if (now != cachedSecond || cached.empty()) {
    cachedSecond = now;
    cached = formatHttpDate(std::chrono::system_clock::from_time_t(now));
  }
  return cached;
}

}  // namespace corvanta::http
