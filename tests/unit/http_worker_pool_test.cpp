// The request worker pool: growth while every worker is blocked, shrinking after idling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/http/worker_pool.h"
#include "support/eventually.h"

namespace corvanta::http {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Checks that WorkerPool adds threads while its workers are blocked, gives them up again when
// idle, and runs all queued tasks before its destructor returns. Each test builds its own pool,
// with timings chosen to bring out one behaviour.
TEST(WorkerPool, GrowsWhileWorkersBlockAndShrinksWhenIdle) {
  WorkerPool pool({.minThreads = 1, .idleTimeout = 50ms, .stallTime = 1ms});
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> blocked{0};
  for (int i = 0; i < 3; ++i)
    pool.submit([&] {
      ++blocked;
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return release; });
    });
  // Every worker is blocked: the next task must still run.
  std::promise<void> ran;
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_EQ(blocked, 3);
  EXPECT_GE(pool.threadCount(), 4u);

  {
    // Set under the mutex so that no worker can test the flag, find it false and then miss the
    // notification.
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(eventually([&] { return pool.busyCount() == 0 && pool.threadCount() == 1; }));
}

TEST(WorkerPool, ShortTasksDoNotGrowThePool) {
  WorkerPool pool({.minThreads = 2, .idleTimeout = 30s, .stallTime = 5ms});
  std::atomic<int> done{0};
  for (int i = 0; i < 20000; ++i) pool.submit([&] { ++done; });
  EXPECT_TRUE(eventually([&] { return done == 20000; }));
  // The idle timeout of 30 s far exceeds the run, so an added thread would still be counted here;
  // 2 means that none was added.
  EXPECT_EQ(pool.threadCount(), 2u);
}

TEST(WorkerPool, DestructorFinishesQueuedTasks) {
  std::atomic<int> done{0};
  {
    WorkerPool pool({.minThreads = 1, .idleTimeout = 30s});
    for (int i = 0; i < 100; ++i)
      pool.submit([&] {
        std::this_thread::sleep_for(100us);
        ++done;
      });
  }
  EXPECT_EQ(done, 100);
}

}  // namespace
}  // namespace corvanta::http
