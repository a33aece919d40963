/*
 * Keeps verified claims in the shard picked by the token's hash; find and put hold that shard's
 * mutex throughout, and find hands back a copy.
 */
#include "middleware/token_cache.h"

#include <functional>

namespace corvanta::middleware {

namespace {
// "exp" must lie after now, compared in nanoseconds as the verification does.
bool expired(const service::Claims& c, const Time& now) {
  if (c.ExpiresAt == 0) return false;
  // INT64_MAX / 1e9 gives 9223372036 seconds. An expiry from there on counts as not expired, which
  // keeps the multiplication below from overflowing.
  constexpr int64_t kMaxSeconds = INT64_MAX / 1'000'000'000;
  if (c.ExpiresAt >= kMaxSeconds) return false;
  return !(now.unixNanos() < c.ExpiresAt * 1'000'000'000);
}
}  // namespace

VerifiedTokenCache::Shard& VerifiedTokenCache::shardFor(std::string_view token) {
  return shards_[std::hash<std::string_view>{}(token) % kShards];
}

std::optional<service::Claims> VerifiedTokenCache::find(std::string_view token, const Time& now) {
  Shard& s = shardFor(token);
  std::lock_guard lock(s.mu);
  auto it = s.entries.find(std::string(token));
  if (it == s.entries.end()) return std::nullopt;
  if (expired(it->second, now)) {
    s.entries.erase(it);
    return std::nullopt;
  }
  return it->second;
}

void VerifiedTokenCache::put(std::string_view token, const service::Claims& claims) {
  Shard& s = shardFor(token);
  std::lock_guard lock(s.mu);
  // A full shard drops whichever entry the map lists first, not the oldest.
  if (s.entries.size() >= kEntriesPerShard) s.entries.erase(s.entries.begin());
  s.entries.insert_or_assign(std::string(token), claims);
}

}  // namespace corvanta::middleware
