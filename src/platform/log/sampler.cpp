/*
 * Counts entries per level and text under the lock, then decides from the copied count after
 * releasing it.
 */
#include "platform/log/sampler.h"

namespace corvanta::log {

bool Sampler::admit(Level level, std::string_view msg, int64_t nowNanos) {
  std::string key;
  key.reserve(msg.size() + 1);
  key += char('0' + int(level));
  key.append(msg);

  uint64_t n;
  {
    std::lock_guard lock(mu_);
    auto it = counters_.find(key);
    if (it == counters_.end()) {
      if (counters_.size() >= kPruneAbove)
        std::erase_if(counters_, [&](const auto& kv) { return kv.second.resetAt <= nowNanos; });
      it = counters_.emplace(std::move(key), Counter{}).first;
    }
    Counter& c = it->second;
    // A fresh counter has resetAt 0, so its first entry normally opens the window here.
    if (nowNanos >= c.resetAt) {
      c.resetAt = nowNanos + tick_;
      c.count = 0;
    }
    n = ++c.count;
  }
  if (n <= first_) return true;
  // With first_ 3 and thereafter_ 10, entries 13 and 23 pass.
  return thereafter_ != 0 && (n - first_) % thereafter_ == 0;
}

}  // namespace corvanta::log
