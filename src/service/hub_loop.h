#pragma once
// The thread an event hub runs its dispatch loop on. The hub owns one; start() runs the loop
// at most once and never after the hub stopped, join() waits for it. Both are safe to call
// from any thread and are serialised by the holder's own lock; join() on the loop's own
// thread returns at once, so a loop may stop its hub.
#include <functional>
#include <mutex>
#include <thread>

namespace corvanta::service {

class HubLoop {
 public:
  HubLoop() = default;
  HubLoop(const HubLoop&) = delete;
  HubLoop& operator=(const HubLoop&) = delete;
  ~HubLoop() { join(); }

  // Starts `run` on a new thread unless one was started already or `stopped()` says the hub
  // has stopped (asked under this holder's lock, so a concurrent join cannot miss the thread).
  void start(const std::function<bool()>& stopped, std::function<void()> run) {
    std::lock_guard lk(mu_);
    if (thread_.joinable() || stopped()) return;
    thread_ = std::thread(std::move(run));
  }

  void join() {
    std::lock_guard lk(mu_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  std::mutex mu_;
  std::thread thread_;  // guarded by mu_
};

}  // namespace corvanta::service
