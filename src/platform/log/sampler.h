#pragma once
// Thins out floods of one message: per (level, message) and per window of `tick` starting at
// the first entry, the first `first` entries pass, then every `thereafter`-th.
// Owned by the production logger. Thread-safe: admit takes an internal lock.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/log/logger.h"

namespace corvanta::log {

class Sampler {
 public:
  Sampler(uint64_t first, uint64_t thereafter, std::chrono::nanoseconds tick)
      : first_(first), thereafter_(thereafter), tick_(tick.count()) {}

  // True when the entry should be written; nowNanos is the entry's time.
  bool admit(Level level, std::string_view msg, int64_t nowNanos);

 private:
  struct Counter {
    int64_t resetAt = 0;
    uint64_t count = 0;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Messages are fixed texts, so the table stays small; past this size finished windows go.
  static constexpr size_t kPruneAbove = 4096;

  const uint64_t first_;
  const uint64_t thereafter_;
  const int64_t tick_;
  std::mutex mu_;                                                             // guards counters_
  std::unordered_map<std::string, Counter, Hash, std::equal_to<>> counters_;  // level byte + msg
};

}  // namespace corvanta::log
