#include "platform/json/json.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/time.h"

namespace corvanta::json {

std::string dump(const Json& value) {
  std::string raw = value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  // These bytes occur in the output only inside strings, so a plain pass is exact.
  std::string out;
  out.reserve(raw.size() + 16);
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else out += c;
  }
  return out;
}

namespace {

// The deepest nesting of arrays and objects in the text, counted outside strings, or
// kMaxDepth + 1 as soon as it goes beyond; one pass, no allocation.
int nestingDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return depth;
      deepest = std::max(deepest, depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Result<Json> parse(std::string_view text) {
  // Deep nesting costs memory out of all proportion to the text: refuse it before building.
  if (nestingDepth(text) > kMaxDepth) return fail("json: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

double float32(float f) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf - 1, f);
  *res.ptr = '\0';
  return std::strtod(buf, nullptr);
}

Json number(float f) {
  const double d = float32(f);
  // Within ±2^53 every whole double is exactly an int64; beyond, keep the double.
  if (std::abs(d) < 9007199254740992.0 && d == std::trunc(d)) return int64_t(d);
  return d;
}

Json time(const Time& t) { return t.rfc3339(); }

}  // namespace corvanta::json
