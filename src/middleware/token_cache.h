#pragma once
// VerifiedTokenCache: the access tokens a guard has already verified, so a client that sends
// the same token on every request pays for the signature check and the claims parsing once.
// Only tokens that verified are kept, keyed by their exact text under one secret; a hit still
// applies the expiry with no leeway, so a cached token is refused from the same instant a
// fresh verification would refuse it. Bounded (entries are dropped when a shard fills).
// Thread-safe: the entries are spread over shards, each behind its own mutex.
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/time.h"
#include "service/claims.h"

namespace corvanta::middleware {

class VerifiedTokenCache {
 public:
  static constexpr size_t kShards = 16;
  static constexpr size_t kEntriesPerShard = 256;

  // The claims of a cached token that has not expired at now.
  std::optional<service::Claims> find(std::string_view token, const Time& now);
  void put(std::string_view token, const service::Claims& claims);

 private:
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::string, service::Claims> entries;
  };
  Shard& shardFor(std::string_view token);
  std::array<Shard, kShards> shards_;
};

}  // namespace corvanta::middleware
