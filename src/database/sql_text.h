#pragma once
// Small helpers for building SQL texts from fixed pieces: back-quoted identifiers and
// concatenation by appending. Identifiers come from record descriptions, never from input.
// Pure functions; thread-safe.
#include <initializer_list>
#include <string>
#include <string_view>

namespace corvanta::database {

inline std::string concat(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (auto p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (auto p : parts) out.append(p);
  return out;
}

inline std::string quoteIdent(std::string_view ident) { return concat({"`", ident, "`"}); }

}  // namespace corvanta::database
