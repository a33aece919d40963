/*
 * Builds the logger from a single setting, leaving the other options at their defaults.
 */
#include "config/new_logger.h"

#include "platform/log/presets.h"

namespace corvanta {

std::shared_ptr<log::Logger> newLogger(const config::Config& cfg) {
  log::Options options;
  options.development = cfg.App.Debug;
  return log::makeLogger(options);
}

}  // namespace corvanta
