#pragma once
// The database settings of the configuration record as the database layer takes them.
#include "config/config.h"
#include "database/options.h"

namespace corvanta::database {

inline Options optionsFrom(const config::Config& c) {
  const auto& d = c.Database;
  return {d.DBPath, d.WALMode, d.BusyTimeout, d.CacheSize, d.MaxOpenConns, d.MaxIdleConns, d.MaxReadConns};
}

}  // namespace corvanta::database
