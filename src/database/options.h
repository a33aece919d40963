#pragma once
// Database settings and the connection string built from them. The connection string is
// the cleaned database path followed by "?_pragma=..." items; every new connection runs
// those pragmas, in order. Plain data and pure functions; thread-safe.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace corvanta::database {

// The database settings of the configuration (database.*), with their defaults.
struct Options {
  std::string DBPath = "./data/corvanta.db";
  bool WALMode = true;
  int64_t BusyTimeout = 5000;  // milliseconds; 0 leaves the pragma out
  int64_t CacheSize = -20000;  // SQLite cache_size value; 0 leaves the pragma out
  int64_t MaxOpenConns = 1;    // 0: no limit
  int64_t MaxIdleConns = 1;    // 0: the pool's default
  int64_t MaxReadConns = 0;    // read-only connections in WAL mode; 0: min(cores, 8)
};

// The read-only connections that MaxReadConns 0 stands for: one per core, at most 8.
int64_t defaultReadConns();

// "data/corvanta.db?_pragma=foreign_keys(1)&_pragma=journal_mode(WAL)&..."; a relative path
// is cleaned lexically, an absolute one is kept as it is.
std::string buildDSN(const Options& opts);

struct DSN {
  std::string path;
  std::vector<std::string> pragmas;  // "foreign_keys(1)", in order
};

// Splits a connection string built by buildDSN. Pragmas must have the form name(value) with
// letters, digits, "_" and "-" only, so a connection string can never carry other SQL.
Result<DSN> parseDSN(std::string_view dsn);

// Lexical path cleaning: drops "." elements and repeated "/", resolves "..", "" -> ".".
std::string cleanPath(std::string_view path);

}  // namespace corvanta::database
