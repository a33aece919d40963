/*
 * Holds the text pieces both line encoders build on: strings, floats, the caller, level names and
 * field lists. Each function appends to the caller's buffer, except levelName(), which returns a
 * view of a literal. appendFields() picks the writer for each value by its variant type and sends
 * keys and text through appendJsonString(), so escaping has one home.
 */
#include <charconv>
#include <cmath>
#include <variant>

#include "platform/log/encode.h"
#include "platform/time.h"
#include "platform/utf8.h"

namespace corvanta::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = utf8SequenceLength(s, i);
      if (n == 0) {
        // Only one byte is skipped, so decoding picks up again at the very next byte and a valid
        // character after a bad one survives.
        out += "\\ufffd";
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += char(c);
        }
    }
    ++i;
  }
  out += '"';
}

void appendJsonFloat(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "\"NaN\"";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "\"+Inf\"" : "\"-Inf\"";
    return;
  }
  // Tiny values need even more room: 5e-324 takes 326 characters, most of them zeros.
  char buf[400];  // fixed notation of the largest double needs 309 digits
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

void appendCaller(std::string& out, const std::source_location& loc) {
  std::string_view path = loc.file_name();
  size_t last = path.rfind('/');
  // "/src/log/a.cpp" is cut to "log/a.cpp", while "log/a.cpp" has no second slash and stays whole.
  // The test for last > 0 keeps last - 1 from wrapping around.
  if (last != std::string_view::npos && last > 0) {
    size_t prev = path.rfind('/', last - 1);
    if (prev != std::string_view::npos) path.remove_prefix(prev + 1);
  }
  out.append(path);
  out += ':';
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, loc.line());
  out.append(buf, res.ptr);
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warn:
      return "warn";
    case Level::error:
      return "error";
    case Level::fatal:
      return "fatal";
  }
  return "unknown";
}

void appendFields(std::string& out, const std::vector<Field>& fields, FieldStyle style, bool first) {
  for (const Field& f : fields) {
    if (!first) out += style.spaced ? ", " : ",";
    first = false;
    appendJsonString(out, f.key);
    out += style.spaced ? ": " : ":";
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            appendJsonString(out, v);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            char buf[24];
            auto res = std::to_chars(buf, buf + sizeof buf, v);
            out.append(buf, res.ptr);
          } else if constexpr (std::is_same_v<T, double>) {
            appendJsonFloat(out, v);
          } else if constexpr (std::is_same_v<T, bool>) {
            out += v ? "true" : "false";
          } else if (style.durationsAsText) {
            // Only nanoseconds are left for the last two branches; a new type in Field::Value
            // would land here too unless given its own branch.
            appendJsonString(out, durationText(v));
          } else {
            // The count is in nanoseconds, so 1500000000 is written as 1.5.
            appendJsonFloat(out, double(v.count()) / 1e9);
          }
        },
        f.value);
  }
}

}  // namespace corvanta::log
