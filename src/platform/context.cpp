/*
 * Copies of a context share one State, whose mutex guards the cancelled flag, the reason and the
 * hook map. A child registers a hook on its parent, so a cancel travels down the tree as each hook
 * calls cancel() on the state below. There is no timer thread: queries, waits and hook
 * registration compare the clock themselves through expired().
 */
#include "platform/context.h"

#include <thread>
#include <vector>

namespace corvanta {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::string reason;
  std::optional<Clock::time_point> deadline;
  std::map<HookId, std::function<void()>> hooks;
  // Ids start at 1, so 0 can mean "no hook": onCancel returns it when nothing was stored, and
  // removeHook ignores it.
  HookId nextHook = 1;
  std::shared_ptr<State> parent;  // keeps the parent alive while we hang off it
  HookId parentHook = 0;
  bool neverCancelled = false;  // background: skip all bookkeeping

  ~State() {
    // Without this a long-lived parent would collect dead hooks from its finished children. If the
    // parent was already cancelled its map is empty and the erase does nothing.
    if (parent && parentHook) {
      std::lock_guard lk(parent->mu);
      parent->hooks.erase(parentHook);
    }
  }

  // The first cancel wins: later calls return early and leave the reason as it was. Hooks are
  // swapped out under the lock but run after it is released, because a hook may call back into
  // this context and mu is not recursive.
  void cancel(const std::string& why) {
    std::map<HookId, std::function<void()>> run;
    {
      std::lock_guard lk(mu);
      if (cancelled) return;
      cancelled = true;
      reason = why;
      run.swap(hooks);
    }
    cv.notify_all();
    for (auto& [id, hook] : run) hook();
  }

  // Cancels on deadline lazily: checked by every query and wait.
  bool expired() {
    if (deadline && Clock::now() >= *deadline) {
      cancel("context deadline exceeded");
      return true;
    }
    return false;
  }
};

Context Context::background() {
  static auto bg = [] {
    auto s = std::make_shared<State>();
    s->neverCancelled = true;
    return s;
  }();
  return Context(bg);
}

Context Context::withCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  s->deadline = parent.deadline();
  if (!parent.state_->neverCancelled) {
    // Both captures are weak. The child owns its parent, so a strong child pointer in the parent's
    // map would form a cycle, and a strong parent pointer there would make the parent own itself.
    std::weak_ptr<State> weak = s;
    s->parent = parent.state_;
    auto& p = *parent.state_;
    std::unique_lock lk(p.mu);
    // The check and the hook registration share one lock, so a parent cancel cannot slip in
    // between and miss the child.
    if (p.cancelled) {
      std::string why = p.reason;
      lk.unlock();
      s->parent.reset();
      s->cancel(why);
    } else {
      s->parentHook = p.nextHook++;
      std::weak_ptr<State> pw = parent.state_;
      p.hooks.emplace(s->parentHook, [weak, pw] {
        if (auto c = weak.lock()) {
          std::string why = "context canceled";
          if (auto pp = pw.lock()) why = pp->reason;
          c->cancel(why);
        }
      });
    }
  }
  return Context(s);
}

Context Context::withTimeout(const Context& parent, Clock::duration timeout) {
  Context c = withCancel(parent);
  auto dl = Clock::now() + timeout;
  // The earlier deadline wins: with 5 s left on the parent, a 10 s timeout keeps the 5 s.
  if (!c.state_->deadline || dl < *c.state_->deadline) c.state_->deadline = dl;
  return c;
}

void Context::cancel(std::string reason) const {
  if (state_->neverCancelled) return;
  state_->cancel(reason);
}

bool Context::cancelled() const {
  if (state_->neverCancelled) return false;
  if (state_->expired()) return true;
  std::lock_guard lk(state_->mu);
  return state_->cancelled;
}

std::string Context::reason() const {
  if (!cancelled()) return {};
  std::lock_guard lk(state_->mu);
  return state_->reason;
}

std::optional<Context::Clock::time_point> Context::deadline() const { return state_->deadline; }

bool Context::sleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (state_->neverCancelled) {
    std::this_thread::sleep_until(until);
    return true;
  }
  // With d of 10 s and a deadline 3 s away, the wait ends at 3 s, the context is cancelled and the
  // result is false.
  bool hitDeadline = state_->deadline && *state_->deadline < until;
  auto wakeAt = hitDeadline ? *state_->deadline : until;
  std::unique_lock lk(state_->mu);
  state_->cv.wait_until(lk, wakeAt, [&] { return state_->cancelled; });
  if (state_->cancelled) return false;
  // expired() locks mu again through cancel(), so it must be free here.
  lk.unlock();
  if (hitDeadline) {
    state_->expired();
    return false;
  }
  return true;
}

void Context::wait() const {
  if (state_->neverCancelled) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  for (;;) {
    if (state_->expired()) return;
    std::unique_lock lk(state_->mu);
    if (state_->deadline)
      state_->cv.wait_until(lk, *state_->deadline, [&] { return state_->cancelled; });
    else
      state_->cv.wait(lk, [&] { return state_->cancelled; });
    // After a deadline wake-up the flag is still false; the loop drops the lock and expired() does
    // the cancelling.
    if (state_->cancelled) return;
  }
}

Context::HookId Context::onCancel(std::function<void()> hook) const {
  if (state_->neverCancelled) return 0;
  state_->expired();
  std::unique_lock lk(state_->mu);
  if (state_->cancelled) {
    // The hook runs unlocked here too, on the calling thread.
    lk.unlock();
    hook();
    return 0;
  }
  HookId id = state_->nextHook++;
  state_->hooks.emplace(id, std::move(hook));
  return id;
}

void Context::removeHook(HookId id) const {
  if (!id) return;
  std::lock_guard lk(state_->mu);
  state_->hooks.erase(id);
}

}  // namespace corvanta
