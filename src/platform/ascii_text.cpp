/*
 * Trims and lower-cases text by comparing plain byte values, so the C locale plays no part.
 */
#include "platform/ascii_text.h"

namespace corvanta {

namespace {
constexpr std::string_view kSpace = " \t\n\v\f\r";
}  // namespace

// The result is a view into the argument's bytes and must not outlive them.
std::string_view trimSpace(std::string_view s) {
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

std::string toLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace corvanta
