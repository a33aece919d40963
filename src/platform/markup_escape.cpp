/*
 * Copies text one character at a time, swapping in an entity where the quote mode calls for one.
 */
#include "platform/markup_escape.h"

namespace corvanta {

namespace {

const char* entityOf(char c, QuoteEscape quotes) {
  if (c == '&') return "&amp;";
  if (c == '<') return "&lt;";
  if (c == '>') return "&gt;";
  if (quotes == QuoteEscape::none) return nullptr;
  if (c == '"') return quotes == QuoteEscape::numeric ? "&#34;" : "&quot;";
  if (c == '\'') return quotes == QuoteEscape::numeric ? "&#39;" : "&apos;";
  return nullptr;
}

}  // namespace

std::string escapeMarkup(std::string_view s, QuoteEscape quotes) {
  std::string out;
  out.reserve(s.size());
  // Output is never rescanned, so "a<b" gives "a&lt;b", while input that already holds "&lt;"
  // becomes "&amp;lt;".
  for (char c : s) {
    if (const char* entity = entityOf(c, quotes))
      out += entity;
    else
      out += c;
  }
  return out;
}

}  // namespace corvanta
