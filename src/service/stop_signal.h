#pragma once
// A one-shot stop signal for background loops, waited on together with the loop's context:
// a loop sleeps until its next due time and wakes early when the signal is closed or the
// context is cancelled. Every method may be called from any thread.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/context.h"

namespace corvanta::service {

class StopSignal {
 public:
  using Clock = std::chrono::steady_clock;

  // Idempotent; wakes every waiter.
  void close();
  bool closed() const;
  // Sleeps until `until`. False when the signal was closed or ctx cancelled (before or while
  // waiting), true when the time came.
  bool waitUntil(const Context& ctx, Clock::time_point until);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;  // guarded by mu_
};

}  // namespace corvanta::service
