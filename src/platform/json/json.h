#pragma once
// The JSON value type of the whole system and the writing rules clients see: object keys in
// insertion order (records add them in declaration order; code that writes a map sorts it
// first), "<" ">" "&" and U+2028/U+2029 escaped, invalid UTF-8 replaced, 32-bit floats in
// their shortest form. Stateless; thread-safe.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "platform/error.h"

namespace corvanta {
class Time;
namespace json {

using Json = nlohmann::ordered_json;

// Compact text with the escaping rules above.
std::string dump(const Json& value);
// Arrays and objects nested deeper than this are refused unparsed.
inline constexpr int kMaxDepth = 64;
// Parses text; the error carries the parser's message.
Result<Json> parse(std::string_view text);
// A 32-bit float as the double whose shortest text equals the float's (7.8f -> 7.8).
double float32(float f);
// A 32-bit float as a JSON number in its shortest form: whole values as integers (0, 5), the
// rest as float32 gives them (7.8), so no answer writes "0.0".
Json number(float f);
// RFC 3339 text of a time (the zero time as "0001-01-01T00:00:00Z").
Json time(const Time& t);

}  // namespace json
}  // namespace corvanta
