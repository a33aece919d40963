#pragma once
// Small text helpers the services share: white-space trimming, ASCII lower-casing and
// cutting UTF-8 text by characters. Pure functions; thread-safe.
#include <string>
#include <string_view>

namespace corvanta::service {

// Without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trimSpace(std::string_view s);
std::string toLowerASCII(std::string_view s);
// Every occurrence of from replaced by to, left to right (replacements are not searched again).
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

// Counting and cutting by UTF-8 code points, so a cut never splits a character.
size_t utf8Length(std::string_view s);
std::string utf8Prefix(std::string_view s, size_t chars);
std::string utf8Suffix(std::string_view s, size_t chars);

}  // namespace corvanta::service
