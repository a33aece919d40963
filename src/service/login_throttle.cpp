/*
 * Keeps a queue of failure times per key and works out how long a caller must wait before the next
 * sign-in attempt. One failure is stored under two keys, the address alone and the address joined
 * to the user name, and the longer of the two waits counts. Old times are dropped when their key
 * is used again or when the table outgrows its limit.
 */
#include "service/login_throttle.h"

#include <algorithm>
#include <iterator>

namespace corvanta::service {

namespace {

// Keys of the two kinds cannot meet: an address holds no NUL byte.
std::string pairKey(const std::string& username, const std::string& ip) { return ip + '\0' + username; }

}  // namespace

void LoginThrottle::expire(Failures& f, Clock::time_point now) const {
  while (!f.empty() && f.front() <= now - kWindow) f.pop_front();
}

std::chrono::seconds LoginThrottle::waitFor(const std::string& key, size_t limit, Clock::time_point now) {
  auto it = failures_.find(key);
  if (it == failures_.end()) return {};
  expire(it->second, now);
  // With a limit of 10 and 12 failures, index 2 is taken below: once the third oldest expires,
  // nine remain.
  if (it->second.size() < limit) return {};
  // Free again when enough of the oldest failures have left the window.
  auto freeAt = it->second[it->second.size() - limit] + kWindow;
  // Rounded up, so a caller who waits this long does not come back too early.
  auto wait = std::chrono::ceil<std::chrono::seconds>(freeAt - now);
  return std::max(wait, std::chrono::seconds(1));
}

std::chrono::seconds LoginThrottle::retryAfter(const std::string& username, const std::string& ip) {
  std::lock_guard lk(mu_);
  auto now = now_();
  return std::max(waitFor(pairKey(username, ip), kMaxPairFailures, now), waitFor(ip, kMaxAddressFailures, now));
}

void LoginThrottle::record(const std::string& key, Clock::time_point now) {
  auto& f = failures_[key];
  expire(f, now);
  f.push_back(now);
}

void LoginThrottle::bound(Clock::time_point now) {
  if (failures_.size() <= kMaxKeys) return;
  for (auto it = failures_.begin(); it != failures_.end();) {
    expire(it->second, now);
    it = it->second.empty() ? failures_.erase(it) : std::next(it);
  }
  // The sweep above left no empty queue, which back() below relies on.
  while (failures_.size() > kMaxKeys) {
    auto stalest = std::min_element(failures_.begin(), failures_.end(),
                                    [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
    failures_.erase(stalest);
  }
}

void LoginThrottle::failed(const std::string& username, const std::string& ip) {
  std::lock_guard lk(mu_);
  auto now = now_();
  record(pairKey(username, ip), now);
  record(ip, now);
  bound(now);
}

void LoginThrottle::succeeded(const std::string& username, const std::string& ip) {
  std::lock_guard lk(mu_);
  // The address count stays, so one good sign-in does not reset it.
  failures_.erase(pairKey(username, ip));
}

}  // namespace corvanta::service
