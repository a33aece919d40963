/*
 * Supplies the logger parts that do not depend on a sink: the error field, the fatal exit and a
 * shared logger that discards entries.
 */
#include "platform/log/logger.h"

#include <cstdlib>

#include "platform/error.h"

namespace corvanta::log {

Field::Field(std::string k, const Error& e) : key(std::move(k)), value(e.message()) {}

void Logger::fatal(std::string_view msg, Fields f, std::source_location loc) {
  write(Level::fatal, msg, std::vector<Field>(f), loc);
  // Must come before _Exit, which runs no destructors or exit handlers.
  flush();
  std::_Exit(1);
}

namespace {
class NopLogger final : public Logger {
 public:
  void write(Level, std::string_view, std::vector<Field>, std::source_location) override {}
  bool enabled(Level) const override { return false; }
  void flush() override {}
};
}  // namespace

std::shared_ptr<Logger> nop() {
  static auto logger = std::make_shared<NopLogger>();
  return logger;
}

}  // namespace corvanta::log
