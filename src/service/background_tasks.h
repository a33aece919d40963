#pragma once
// Work that outlives the request that asked for it, one thread per task. The tasks share one
// context that is cancelled only when the owner goes away (the process itself ends without
// that); the destructor cancels it and waits for every task. Finished threads are reaped on
// the next start.
//
// Thread-safe: start may be called from any thread.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/context.h"

namespace corvanta::service {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  void start(std::function<void(const Context&)> work);

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  const Context ctx_ = Context::withCancel(Context::background());
  std::mutex mu_;
  std::list<Task> tasks_;  // guarded by mu_
};

}  // namespace corvanta::service
