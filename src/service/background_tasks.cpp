/*
 * Runs each task on its own thread, paired with a done flag that lets start join finished threads
 * without waiting for running ones.
 */
#include "service/background_tasks.h"

namespace corvanta::service {

BackgroundTasks::~BackgroundTasks() {
  // Must come before the joins, so that tasks watching the context stop early.
  ctx_.cancel();
  std::lock_guard lk(mu_);
  for (auto& t : tasks_) t.thread.join();
}

void BackgroundTasks::start(std::function<void(const Context&)> work) {
  std::lock_guard lk(mu_);
  std::erase_if(tasks_, [](Task& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([this, work = std::move(work), done] {
    work(ctx_);
    done->store(true);
  });
  tasks_.push_back(Task{std::move(t), std::move(done)});
}

}  // namespace corvanta::service
