/*
 * Counts, cuts and replaces text held as UTF-8 bytes, finding character boundaries by telling
 * continuation bytes from the others.
 */
#include "service/text.h"

namespace corvanta::service {

namespace {
// Continuation bytes have the bit form 10xxxxxx.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

size_t utf8Length(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += !continuation(c);
  return n;
}

std::string utf8Prefix(std::string_view s, size_t chars) {
  size_t i = 0, seen = 0;
  for (; i < s.size(); ++i) {
    if (!continuation(s[i])) {
      // Stopping at the next character's first byte, not after the last counted one, keeps that
      // character's continuation bytes.
      if (seen == chars) break;
      ++seen;
    }
  }
  return std::string(s.substr(0, i));
}

std::string utf8Suffix(std::string_view s, size_t chars) {
  size_t i = s.size(), seen = 0;
  while (i > 0 && seen < chars) {
    --i;
    if (!continuation(s[i])) ++seen;
  }
  return std::string(s.substr(i));
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  // Resuming behind the inserted text lets "a" become "aa" without looping forever.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace corvanta::service
