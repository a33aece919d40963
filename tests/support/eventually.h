#pragma once
// Waiting in tests for what another thread or process brings about: poll, never sleep blind.
#include <chrono>
#include <functional>
#include <thread>

namespace corvanta::testing {

// Polls pred every `every` until it holds (true) or `bound` has passed (false, after one last
// look); the bound only keeps a broken test from hanging the run.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds bound = std::chrono::seconds(10),
                       std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(every);
  }
  return pred();
}

}  // namespace corvanta::testing
