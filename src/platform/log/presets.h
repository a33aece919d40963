#pragma once
// The two logger presets of the process. production: info and above as one JSON object per
// line ("level", "ts", "caller", "msg", the fields, "stacktrace" from error up), repeated
// identical messages sampled per second. development: debug and above as tab-separated console
// lines with the fields as a JSON object and a stack trace from warn up.
// Every line is formatted apart and written whole with one write(2) under a lock, so lines of
// concurrent callers never interleave. The returned logger is shared by everything that logs
// and is safe to use from any thread.
#include <functional>
#include <memory>
#include <string_view>

#include "platform/log/logger.h"
#include "platform/time.h"

namespace corvanta::log {

struct Options {
  bool development = false;
  // Descriptor the lines go to when no sink is given.
  int fd = 2;
  // Receives each finished line, line end included, one call at a time (tests).
  std::function<void(std::string_view line)> sink;
  // Source of the entry time, also the clock of the sampling windows (tests).
  std::function<Time()> clock;
};

std::shared_ptr<Logger> makeLogger(const Options& options);

}  // namespace corvanta::log
