#pragma once
// The threads that run request chains. When work is queued while every worker has been inside
// its current task for `stallTime` (a handler waiting 30 s for a playlist, a scan, an event
// stream), a supervisor starts a worker per waiting task, so a blocking handler never holds up
// other requests for more than a moment; under a load of short requests the pool stays small,
// which keeps hand-overs cheap.
// `minThreads` workers stay for good; extra ones exit after `idleTimeout` without work; the
// pool never holds more than `maxThreads` (0: no ceiling), and a thread the system refuses to
// create is simply not added. submit() may be called from any thread. The destructor lets
// queued and running tasks finish.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace corvanta::http {

class WorkerPool {
 public:
  struct Options {
    size_t minThreads = 2;
    std::chrono::milliseconds idleTimeout{30000};
    // How long every worker must have been in one task, with work waiting, before the pool grows.
    std::chrono::microseconds stallTime{5000};
    size_t maxThreads = 0;
  };
  explicit WorkerPool(Options opts);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task; false (nothing queued) when `maxThreads` workers are all busy.
  bool submit(std::function<void()> task);
  size_t threadCount() const;
  size_t busyCount() const;

 private:
  struct State;
  std::shared_ptr<State> s_;  // shared with the detached workers, which may outlive a notify
};

}  // namespace corvanta::http
