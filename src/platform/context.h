#pragma once
// Cancellation and deadlines for blocking work. A Context is a cheap handle to shared state:
// copies see the same cancellation. Children made with withCancel/withTimeout are cancelled
// when their parent is. Every blocking operation takes one first and gives up when it fires.
// Thread-safe: any thread may cancel, query, wait or register hooks.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvanta {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  static Context background();
  // A child that can be cancelled on its own; it is also cancelled with its parent.
  static Context withCancel(const Context& parent);
  // A child that cancels itself when the time passes (reason "context deadline exceeded").
  static Context withTimeout(const Context& parent, Clock::duration timeout);

  void cancel(std::string reason = "context canceled") const;
  bool cancelled() const;
  std::string reason() const;  // empty while not cancelled
  std::optional<Clock::time_point> deadline() const;

  // Sleeps up to d; returns false early when the context is cancelled (or its deadline passes).
  bool sleepFor(Clock::duration d) const;
  // Blocks until cancelled.
  void wait() const;

  // Runs hook once when the context is cancelled (at once if it already is). The returned id
  // removes a hook that has not run yet; remove it before the objects it touches go away.
  using HookId = std::uint64_t;
  HookId onCancel(std::function<void()> hook) const;
  void removeHook(HookId id) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// Removes a cancel hook when it leaves scope.
class CancelHook {
 public:
  CancelHook(const Context& ctx, std::function<void()> hook) : ctx_(ctx), id_(ctx.onCancel(std::move(hook))) {}
  ~CancelHook() { ctx_.removeHook(id_); }
  CancelHook(const CancelHook&) = delete;
  CancelHook& operator=(const CancelHook&) = delete;

 private:
  Context ctx_;
  Context::HookId id_;
};

}  // namespace corvanta
