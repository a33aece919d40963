#pragma once
// Picks the process logger's preset from the configuration: development when app.debug is
// true, else production (see platform/log/presets.h). The logger is thread-safe.
#include <memory>

#include "config/config.h"
#include "platform/log/logger.h"

namespace corvanta {

std::shared_ptr<log::Logger> newLogger(const config::Config& cfg);

}  // namespace corvanta
