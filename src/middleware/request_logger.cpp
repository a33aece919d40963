/*
 * Times the rest of the chain with a monotonic clock and logs the exchange once it has returned,
 * when the status is set.
 */
#include "middleware/request_logger.h"

#include <chrono>

#include "platform/log/logger.h"

namespace corvanta::middleware {

http::HandlerFunc RequestLogger(log::Logger& log) {
  return [&log](http::Ctx& c) {
    auto start = std::chrono::steady_clock::now();
    c.next();
    // Tested first so that a disabled level skips building the field list.
    if (!log.enabled(log::Level::info)) return;
    log.info("http", {{"method", c.method()},
                      {"path", c.path()},
                      {"status", c.status()},
                      {"dur", std::chrono::steady_clock::now() - start},
                      {"ip", c.clientIP()}});
  };
}

}  // namespace corvanta::middleware
