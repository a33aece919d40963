/*
 * Escapes text byte by byte for use in a query string, so a multi-byte UTF-8 character becomes
 * several %XX groups.
 */
#include "handler/url_query.h"

namespace corvanta::handler {

std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, so bytes from 0x80 up cannot give a negative index into kHex.
  for (unsigned char ch : s) {
    const bool unreserved = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                            ch == '-' || ch == '.' || ch == '_' || ch == '~';
    if (unreserved) {
      out += char(ch);
    } else {
      out += '%';
      // High four bits first: '+' is 0x2B, giving indexes 2 and 11 and the text "%2B".
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

std::string tokenQuery(std::string_view token) { return "token=" + queryEscape(token); }

}  // namespace corvanta::handler
