#pragma once
// LoginThrottle slows down password guessing: it counts failed sign-ins per client address and
// per (user name, client address) pair over a sliding window, and refuses further attempts
// once either count is full, until the oldest failure has left the window. Keying on the
// pair means a stranger guessing someone's password locks out only himself; the larger count
// per address stops one place from spraying many names. A success clears its pair.
//
// Memory is bounded: beyond kMaxKeys tracked keys the expired ones are dropped, then the
// stalest. Thread-safe: every method may be called from any thread; `mu_` guards the table.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace corvanta::service {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxPairFailures = 10;
  static constexpr size_t kMaxAddressFailures = 50;
  static constexpr std::chrono::minutes kWindow{15};
  static constexpr size_t kMaxKeys = 10000;

  explicit LoginThrottle(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

  // Zero when an attempt may go ahead; otherwise how long until one may (at least a second).
  std::chrono::seconds retryAfter(const std::string& username, const std::string& ip);
  void failed(const std::string& username, const std::string& ip);
  void succeeded(const std::string& username, const std::string& ip);

 private:
  using Failures = std::deque<Clock::time_point>;
  // mu_ held. Drops the failures that left the window.
  void expire(Failures& f, Clock::time_point now) const;
  std::chrono::seconds waitFor(const std::string& key, size_t limit, Clock::time_point now);
  void record(const std::string& key, Clock::time_point now);
  void bound(Clock::time_point now);

  std::function<Clock::time_point()> now_;
  std::mutex mu_;
  std::unordered_map<std::string, Failures> failures_;  // guarded by mu_
};

}  // namespace corvanta::service
