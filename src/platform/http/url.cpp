/*
 * Splits, decodes and normalises the text of request targets, and spells header names. splitTarget
 * returns pieces that are still escaped; parseQuery cuts the query at its separators before
 * decoding, so an escaped '&' or '=' stays inside its key or value. cleanPath and joinPaths decode
 * nothing, so "%2e%2e" is an ordinary element to them.
 */
#include "platform/http/url.h"

#include <vector>

namespace corvanta::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass: "%2541" becomes "%41", not "A". The result may hold any byte value,
// including NUL and '/'.
std::optional<std::string> unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must exist: "%4" is refused, while "%2F" gives 2 * 16 + 15 = 47, a '/'.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += char(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}


}  // namespace

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// The returned views point into target, so its text must outlive them.
TargetParts splitTarget(std::string_view target) {
  std::string_view rest = target;
  // Absolute form: drop scheme and authority.
  if (!rest.empty() && rest.front() != '/' && rest != "*") {
    auto scheme = rest.find("://");
    if (scheme != std::string_view::npos) {
      auto slash = rest.find_first_of("/?", scheme + 3);
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
  }
  TargetParts parts;
  auto q = rest.find('?');
  parts.rawPath = rest.substr(0, q);
  if (q != std::string_view::npos) parts.rawQuery = rest.substr(q + 1);
  if (parts.rawPath.empty()) parts.rawPath = "/";
  return parts;
}

std::optional<std::string> unescapePath(std::string_view s) { return unescape(s, false); }
std::optional<std::string> unescapeQuery(std::string_view s) { return unescape(s, true); }

std::multimap<std::string, std::string> parseQuery(std::string_view q) {
  std::multimap<std::string, std::string> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    // Semicolons used to be separators; pairs containing them are refused as ambiguous.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // Only the first '=' separates: "a=b=c" has the value "b=c". A bare "a" gets an empty value.
    auto eq = pair.find('=');
    auto key = unescapeQuery(pair.substr(0, eq));
    auto value = unescapeQuery(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!key || !value) continue;
    out.emplace(std::move(*key), std::move(*value));
  }
  return out;
}

std::string cleanPath(std::string_view p) {
  bool rooted = !p.empty() && p.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound includes p.size() so that the last element is handled too; i then moves past it and
  // the loop ends.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      // ".." removes the element before it, unless that is itself a kept "..". At the root it is
      // dropped: "/a/../../b" becomes "/b", but "a/../../b" becomes "../b".
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(seg);
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k || rooted) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) out.push_back(rooted ? '/' : '.');
  return out;
}

std::string joinPaths(std::string_view base, std::string_view relative) {
  // With nothing to join, base is returned without being cleaned.
  if (relative.empty()) return std::string(base.empty() ? "/" : base);
  std::string joined;
  joined.reserve(base.size() + relative.size() + 1);
  joined.append(base).append(1, '/').append(relative);
  std::string out = cleanPath(joined);
  // cleanPath drops the trailing slash, so it is put back: "/api/" and "/v1/" give "/api/v1/". The
  // second test keeps a result of "/" from becoming "//".
  if (relative.back() == '/' && out.back() != '/') out += '/';
  return out;
}

std::string canonicalHeaderKey(std::string_view name) {
  // The whole name is checked before any letter changes, so a refused name comes back untouched.
  for (char c : name)
    if (!isTokenChar(c)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
    // Each '-' starts a new word: "x-REQUEST-id" becomes "X-Request-Id".
    upper = c == '-';
  }
  return out;
}

}  // namespace corvanta::http
