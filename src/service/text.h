#pragma once
// Small text helpers the services share (with the ASCII trimming and lower-casing of every
// layer): replacing and cutting UTF-8 text by characters. Pure functions; thread-safe.
#include <string>
#include <string_view>

#include "platform/ascii_text.h"

namespace corvanta::service {

using corvanta::toLowerASCII;
using corvanta::trimSpace;

// Every occurrence of from replaced by to, left to right (replacements are not searched again).
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

// Counting and cutting by UTF-8 code points, so a cut never splits a character.
size_t utf8Length(std::string_view s);
std::string utf8Prefix(std::string_view s, size_t chars);
std::string utf8Suffix(std::string_view s, size_t chars);

}  // namespace corvanta::service
