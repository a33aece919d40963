#include "service/stop_signal.h"

namespace corvanta::service {

void StopSignal::close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

bool StopSignal::waitUntil(const Context& ctx, Clock::time_point until) {
  // The hook runs at once when ctx is already cancelled, so it is set up before the lock.
  CancelHook hook(ctx, [this] {
    // Taking the lock orders the notify after the waiter's check of the predicate.
    { std::lock_guard lk(mu_); }
    cv_.notify_all();
  });
  // A deadline does not run hooks by itself; it is checked when the wait ends.
  if (auto dl = ctx.deadline(); dl && *dl < until) until = *dl;
  std::unique_lock lk(mu_);
  cv_.wait_until(lk, until, [&] { return closed_ || ctx.cancelled(); });
  return !closed_ && !ctx.cancelled();
}

}  // namespace corvanta::service
