#pragma once
// Line encoders of the two presets, appending one finished entry (without line end) to a
// buffer, and the JSON text pieces they share. Pure functions; thread-safe.
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/logger.h"
#include "platform/time.h"

namespace corvanta::log {

struct Entry {
  Level level;
  std::string_view msg;
  const std::vector<Field>& fields;
  std::source_location loc;
  Time time;
  std::string_view stack;  // empty: no stack trace
};

// production: {"level":..,"ts":..,"caller":..,"msg":..,<fields>,"stacktrace":..}
void encodeJson(const Entry& e, std::string& out);
// development: time \t LEVEL \t caller \t msg [\t {fields}] [\n stack]
void encodeConsole(const Entry& e, std::string& out);

// A JSON string literal: quotes, backslashes and control bytes escaped, invalid UTF-8
// replaced by U+FFFD.
void appendJsonString(std::string& out, std::string_view s);
// Shortest fixed-notation text that reads back to the same double; NaN and infinities as
// the strings "NaN", "+Inf", "-Inf".
void appendJsonFloat(std::string& out, double v);
// "dir/file.cpp:line": the last two elements of the source path.
void appendCaller(std::string& out, const std::source_location& loc);
std::string_view levelName(Level level);  // lower case

// How a field list is written: production puts durations as seconds and no spaces,
// development durations as text ("1.5ms") and a space after ':' and ','.
struct FieldStyle {
  bool durationsAsText;
  bool spaced;
};
// Appends "key":value pairs, each preceded by a comma unless it is the first of the object
// (first tells whether anything precedes them).
void appendFields(std::string& out, const std::vector<Field>& fields, FieldStyle style, bool first);

}  // namespace corvanta::log
