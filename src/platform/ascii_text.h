#pragma once
// ASCII text helpers every layer shares: white-space trimming and lower-casing that leave
// other bytes (UTF-8 included) as they are. Pure functions; thread-safe.
#include <string>
#include <string_view>

namespace corvanta {

// Without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trimSpace(std::string_view s);
std::string toLowerASCII(std::string_view s);

}  // namespace corvanta
