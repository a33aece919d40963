/*
 * Builds the status line and headers of an HTTP/1.1 answer directly in the caller's string, and
 * searches Connection headers for the close token. Handler headers are filtered first, dropping
 * those that would clash with what the server states itself; then the Date and Connection lines
 * still needed are added. Nothing is kept between calls.
 */
#include "platform/http/response_head.h"

#include <charconv>

#include "platform/http/http_date.h"
#include "platform/http/status.h"
#include "platform/http/url.h"

namespace corvanta::http {

namespace {

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isTokenChar(c)) return false;
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

void appendValue(std::string& out, std::string_view v) {
  if (v.find_first_of("\r\n") == std::string_view::npos) {
    out.append(v);
    return;
  }
  for (char c : v) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

}  // namespace

void appendResponseHead(std::string& out, int status, const Headers& headers, const HeadOptions& opts) {
  out.append("HTTP/1.1 ");
  char num[8];
  // A three-digit code takes 3 of the 8 bytes; to_chars writes no terminating zero, so end marks
  // where the text stops.
  auto [end, ec] = std::to_chars(num, num + sizeof num, status);
  out.append(num, end);
  out.push_back(' ');
  std::string_view text = statusText(status);
  out.append(text.empty() ? std::string_view("status code") : text);
  out.append("\r\n");
  bool hasDate = false;
  for (const auto& [name, value] : headers) {
    if (!isToken(name)) continue;
    // The caller states the body length itself here; a second, differing line would leave the
    // client unsure where the body ends.
    if (opts.ownFraming && (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding"))) continue;
    if (opts.close && iequals(name, "Connection")) continue;
    if (iequals(name, "Date")) hasDate = true;
    out.append(name);
    out.append(": ");
    appendValue(out, value);
    out.append("\r\n");
  }
  if (!hasDate) {
    out.append("Date: ");
    out.append(httpDateNow());
    out.append("\r\n");
  }
  if (opts.close)
    out.append("Connection: close\r\n");
  else if (opts.keepAliveHeader && headers.find("Connection") == headers.end())
    out.append("Connection: keep-alive\r\n");
}

// Splits each value at commas and trims spaces, so "keep-alive, Close" yields "keep-alive" and
// "Close" and returns true. "closed" does not match, as iequals wants equal lengths.
bool asksToClose(const Headers& headers) {
  auto [b, e] = headers.equal_range("Connection");
  for (auto it = b; it != e; ++it) {
    std::string_view v = it->second;
    while (!v.empty()) {
      auto comma = v.find(',');
      std::string_view tok = v.substr(0, comma);
      while (!tok.empty() && tok.front() == ' ') tok.remove_prefix(1);
      while (!tok.empty() && tok.back() == ' ') tok.remove_suffix(1);
      if (iequals(tok, "close")) return true;
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return false;
}

}  // namespace corvanta::http
