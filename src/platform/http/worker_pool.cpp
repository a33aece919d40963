#include "platform/http/worker_pool.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace corvanta::http {

namespace {
constexpr int kSpinRounds = 16;  // yields a free worker makes before it sleeps
// A task running this long counts as tying its worker up even while it computes.
constexpr auto kLongTask = std::chrono::milliseconds(50);
// Stall checks without queued work before the supervisor sleeps until work arrives again.
constexpr int kIdleChecks = 20;

// True when the kernel has the thread waiting (sleeping or in I/O) rather than runnable; a
// runnable worker is merely short of CPU, and another thread would not help it.
bool threadBlocked(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  auto paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size()) return false;
  char state = line[paren + 2];
  return state == 'S' || state == 'D';
}
}  // namespace

struct WorkerPool::State : std::enable_shared_from_this<WorkerPool::State> {
  Options opts;
  std::mutex mu;
  std::condition_variable work;     // a task was queued or the pool stops
  std::condition_variable gone;     // a worker exited
  std::condition_variable pending;  // wakes an idle supervisor when work is queued
  bool supervisorIdle = false;
  std::deque<std::function<void()>> queue;
  size_t threads = 0;             // living workers
  size_t busy = 0;                // workers running a task
  size_t sleeping = 0;            // workers waiting on `work`
  size_t wakesSent = 0;           // notifications not yet taken by a sleeping worker
  std::atomic<size_t> queued{0};  // queue.size(), readable without the lock
  bool stopping = false;
  std::thread supervisor;
  // When each busy worker took its current task; the supervisor reads them.
  using Clock = std::chrono::steady_clock;
  struct Slot {
    Clock::time_point started = Clock::time_point::max();  // max() while free
    pid_t tid = 0;
  };
  std::list<Slot> slots;

  static void runWorker(std::shared_ptr<State> s) {
    std::unique_lock lk(s->mu);
    auto slot = s->slots.insert(s->slots.end(), Slot{Clock::time_point::max(), ::gettid()});
    for (;;) {
      if (s->queue.empty() && !s->stopping) {
        // Under load the next task is usually a few microseconds away: look for it a while
        // before sleeping, so that handing work over needs no wake-up.
        lk.unlock();
        for (int i = 0; i < kSpinRounds && s->queued.load(std::memory_order_relaxed) == 0; ++i) sched_yield();
        lk.lock();
      }
      while (s->queue.empty() && !s->stopping) {
        ++s->sleeping;
        auto r = s->work.wait_for(lk, s->opts.idleTimeout);
        --s->sleeping;
        if (s->wakesSent) --s->wakesSent;
        if (r == std::cv_status::timeout && s->queue.empty() && !s->stopping && s->threads > s->opts.minThreads) {
          s->slots.erase(slot);
          s->exitWorker();
          return;
        }
      }
      if (s->queue.empty()) {  // stopping and drained
        s->slots.erase(slot);
        s->exitWorker();
        return;
      }
      auto task = std::move(s->queue.front());
      s->queue.pop_front();
      s->queued.store(s->queue.size(), std::memory_order_relaxed);
      ++s->busy;
      slot->started = Clock::now();
      lk.unlock();
      task();
      task = nullptr;  // release what the task holds before counting the worker free
      lk.lock();
      slot->started = Clock::time_point::max();
      --s->busy;
    }
  }

  // Grows the pool when work is queued while every worker has been inside one task for a
  // stall period: one new worker for each that is blocked in the kernel (or has computed for
  // very long), as many as tasks wait. Workers that are only short of CPU do not count.
  // It checks once a stall period while there is work about, and is only woken (once) when
  // work arrives after it went to sleep.
  static void runSupervisor(std::shared_ptr<State> s) {
    std::unique_lock lk(s->mu);
    int idleChecks = 0;
    while (!s->stopping) {
      if (s->queue.empty() && idleChecks >= kIdleChecks) {
        // submit() clears the flag when it wakes us; if a free worker took that task first we
        // sleep again, and must be wakeable again, or the pool would never grow after this.
        while (!s->stopping && s->queue.empty()) {
          s->supervisorIdle = true;
          s->pending.wait(lk);
        }
        s->supervisorIdle = false;
        idleChecks = 0;
        continue;
      }
      s->pending.wait_for(lk, s->opts.stallTime, [&] { return s->stopping; });
      if (s->queue.empty()) {
        ++idleChecks;
        continue;
      }
      idleChecks = 0;
      if (s->stopping || s->busy < s->threads) continue;
      auto now = Clock::now();
      std::vector<pid_t> stuck;
      size_t tiedUp = 0;
      bool allStuck = true;
      for (const auto& slot : s->slots) {
        if (slot.started > now - s->opts.stallTime)
          allStuck = false;
        else if (slot.started <= now - kLongTask)
          ++tiedUp;
        else
          stuck.push_back(slot.tid);
      }
      if (!allStuck) continue;
      lk.unlock();
      for (pid_t tid : stuck) tiedUp += threadBlocked(tid);
      lk.lock();
      for (size_t i = std::min(tiedUp, s->queue.size()); i > 0; --i) s->spawn();
    }
  }

  void exitWorker() {  // mu held
    --threads;
    gone.notify_all();
  }

  void spawn() {  // mu held
    if (opts.maxThreads && threads >= opts.maxThreads) return;
    try {
      std::thread(runWorker, shared_from_this()).detach();
      ++threads;
    } catch (const std::system_error&) {
      // Out of threads or memory: the workers there are take the queue.
    }
  }
};

WorkerPool::WorkerPool(Options opts) : s_(std::make_shared<State>()) {
  s_->opts = opts;
  std::lock_guard lk(s_->mu);
  for (size_t i = 0; i < std::max<size_t>(1, opts.minThreads); ++i) s_->spawn();
  s_->supervisor = std::thread(State::runSupervisor, s_);
}

WorkerPool::~WorkerPool() {
  {
    std::unique_lock lk(s_->mu);
    s_->stopping = true;
    s_->work.notify_all();
    s_->pending.notify_all();
  }
  s_->supervisor.join();
  std::unique_lock lk(s_->mu);
  s_->gone.wait(lk, [&] { return s_->threads == 0; });
}

bool WorkerPool::submit(std::function<void()> task) {
  std::lock_guard lk(s_->mu);
  if (s_->opts.maxThreads && s_->busy >= s_->opts.maxThreads) return false;
  s_->queue.push_back(std::move(task));
  s_->queued.store(s_->queue.size(), std::memory_order_relaxed);
  // A worker that is awake picks the task up by itself; wake a sleeping one only when needed.
  if (s_->sleeping > s_->wakesSent && s_->queue.size() > s_->threads - s_->busy - (s_->sleeping - s_->wakesSent)) {
    ++s_->wakesSent;
    s_->work.notify_one();
  }
  if (s_->supervisorIdle) {
    s_->supervisorIdle = false;
    s_->pending.notify_one();
  }
  return true;
}

size_t WorkerPool::threadCount() const {
  std::lock_guard lk(s_->mu);
  return s_->threads;
}

size_t WorkerPool::busyCount() const {
  std::lock_guard lk(s_->mu);
  return s_->busy;
}

}  // namespace corvanta::http
