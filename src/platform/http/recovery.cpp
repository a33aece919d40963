/*
 * Runs the rest of a handler chain inside a try block and turns an escaped exception into a log
 * line and an empty 500.
 */
#include "platform/http/recovery.h"

#include <cstdio>
#include <exception>
#include <string>

#include "platform/log/logger.h"

namespace corvanta::http {

void answerUncaught(Ctx& c, std::string_view what, log::Logger* log) {
  if (log && log->enabled(log::Level::error)) {
    log->error("panic recovered", {{"error", what}, {"method", c.method()}, {"path", c.path()}});
  } else {
    std::string line = "[recovery] panic recovered: " + std::string(what) + " (" + c.method() + " " + c.path() + ")\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  // Aborting comes before the hijack check, so it applies to a taken-over connection too.
  c.abort();
  if (c.hijacked()) return;
  c.resetResponse();
  c.noBody(500);
}

HandlerFunc recovery(log::Logger& log) {
  // The logger is captured by reference and must outlive the returned handler.
  return [&log](Ctx& c) {
    try {
      c.next();
    } catch (const std::exception& e) {
      answerUncaught(c, e.what(), &log);
    } catch (...) {
      answerUncaught(c, "unknown exception", &log);
    }
  };
}

}  // namespace corvanta::http
