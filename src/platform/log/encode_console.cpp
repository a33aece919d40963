/*
 * Builds the development log line by appending tab-separated parts to the caller's buffer, with
 * the fields as a JSON object and the stack on the lines below.
 */
#include <time.h>

#include <cctype>
#include <cstdio>

#include "platform/log/encode.h"

namespace corvanta::log {
namespace {

// ISO-8601 local time with milliseconds and offset: 2024-03-01T20:15:07.512+0800.
void appendIsoTime(std::string& out, const Time& t) {
  int64_t ns = t.unixNanos();
  time_t secs = time_t(ns / 1000000000);
  int64_t frac = ns % 1000000000;
  // Division truncates toward zero, so times before 1970 leave a negative remainder: -1500000 ns
  // gives second 0, corrected to second -1 and .998.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  struct tm local {};
  localtime_r(&secs, &local);
  char date[32];
  size_t n = strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  out.append(date, n);
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", int(frac / 1000000));
  out += ms;
  char zone[8];
  n = strftime(zone, sizeof zone, "%z", &local);
  out.append(zone, n);
}

}  // namespace

void encodeConsole(const Entry& e, std::string& out) {
  appendIsoTime(out, e.time);
  out += '\t';
  for (char c : levelName(e.level)) out += char(std::toupper(static_cast<unsigned char>(c)));
  out += '\t';
  appendCaller(out, e.loc);
  out += '\t';
  out.append(e.msg);
  if (!e.fields.empty()) {
    out += "\t{";
    // Nothing precedes the fields inside the brace, so the first one gets no comma.
    appendFields(out, e.fields, FieldStyle{.durationsAsText = true, .spaced = true}, true);
    out += '}';
  }
  if (!e.stack.empty()) {
    out += '\n';
    out.append(e.stack);
  }
}

}  // namespace corvanta::log
