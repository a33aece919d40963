#include "database/options.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "database/sql_text.h"

namespace corvanta::database {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // A ".." cancels the element before it. With nothing to cancel it is kept in a relative path
      // and dropped at the root: "a/../b" gives "b", "../x" stays "../x", and "/../x" gives "/x".
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

int64_t defaultReadConns() {
  // hardware_concurrency may return 0 when the count is unknown; the lower bound turns that into
  // 1.
  return std::clamp<int64_t>(std::thread::hardware_concurrency(), 1, 8);
}

std::string buildDSN(const Options& o) {
  std::string dsn = o.DBPath.starts_with('/') ? o.DBPath : cleanPath(o.DBPath);
  // SQLite normally leaves foreign key checks off on a new connection, so this item does not
  // depend on any option.
  dsn += "?_pragma=foreign_keys(1)";
  if (o.WALMode) dsn += "&_pragma=journal_mode(WAL)";
  if (o.BusyTimeout > 0) dsn += concat({"&_pragma=busy_timeout(", std::to_string(o.BusyTimeout), ")"});
  // SQLite reads a negative size as KiB and a positive one as pages, so both signs are passed on.
  if (o.CacheSize != 0) dsn += concat({"&_pragma=cache_size(", std::to_string(o.CacheSize), ")"});
  return dsn;
}

namespace {

bool validPragma(std::string_view p) {
  size_t open = p.find('(');
  // The npos test comes before p.back(), which must not be called on an empty view.
  if (open == 0 || open == std::string_view::npos || p.back() != ')') return false;
  auto ok = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  for (size_t i = 0; i < p.size() - 1; ++i)
    if (i != open && !ok(p[i])) return false;
  // Requires a value between the parentheses: "foreign_keys(1)" has open = 12 and size 15, so 13 <
  // 14 passes, while "foreign_keys()" gives 13 < 13 and fails.
  return open + 1 < p.size() - 1;
}

}  // namespace

Result<DSN> parseDSN(std::string_view dsn) {
  DSN out;
  // The path may itself hold "?"; the query part starts at the last one.
  size_t q = dsn.rfind('?');
  if (q == std::string_view::npos) {
    out.path = dsn;
    return out;
  }
  out.path = dsn.substr(0, q);
  std::string_view query = dsn.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (item.empty()) continue;
    constexpr std::string_view kPrefix = "_pragma=";
    if (!item.starts_with(kPrefix)) return fail(concat({"unsupported connection option: ", item}));
    std::string_view pragma = item.substr(kPrefix.size());
    if (!validPragma(pragma)) return fail(concat({"invalid pragma: ", pragma}));
    out.pragmas.emplace_back(pragma);
  }
  if (out.path.empty()) return fail("empty database path");
  return out;
}

}  // namespace corvanta::database
