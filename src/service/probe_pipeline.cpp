#include "service/probe_pipeline.h"

#include <utility>

namespace corvanta::service {

void ProbeSlots::acquire() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return free_ > 0; });
  --free_;
}

void ProbeSlots::release() {
  {
    std::lock_guard lk(mu_);
    ++free_;
  }
  cv_.notify_one();
}

// window_ is raised to at least the worker count: 4 workers with a window of 2 give 4. It reads
// maxWorkers_, which must stay declared before it.
ProbePipeline::ProbePipeline(const Prober& prober, Context ctx, ProbeSlots& slots, size_t workers, size_t window)
    : prober_(prober),
      ctx_(std::move(ctx)),
      slots_(slots),
      maxWorkers_(workers ? workers : 1),
      window_(window > maxWorkers_ ? window : maxWorkers_) {}

ProbePipeline::~ProbePipeline() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    todo_.clear();
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void ProbePipeline::submit(std::string path) {
  auto job = std::make_shared<Job>();
  job->path = std::move(path);
  pending_.push_back(job);
  {
    std::lock_guard lk(mu_);
    todo_.push_back(std::move(job));
  }
  cv_.notify_one();
  if (workers_.size() < maxWorkers_) workers_.emplace_back([this] { work(); });
}

bool ProbePipeline::headReady() {
  std::lock_guard lk(mu_);
  return !pending_.empty() && pending_.front()->done;
}

Result<ProbeResult> ProbePipeline::takeNext() {
  // pending_ must not be empty here, so check empty() first.
  std::shared_ptr<Job> head = std::move(pending_.front());
  pending_.pop_front();
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return head->done; });
  return std::move(head->result);
}

void ProbePipeline::work() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stopping_ || !todo_.empty(); });
      if (stopping_) return;
      job = std::move(todo_.front());
      todo_.pop_front();
    }
    // Taken only once a job is in hand, so an idle worker holds no slot that another pipeline
    // could use.
    slots_.acquire();
    auto result = prober_.Probe(ctx_, job->path);
    slots_.release();
    {
      std::lock_guard lk(mu_);
      job->result = std::move(result);
      job->done = true;
    }
    // The owner may wait for this job while other workers wait for work: wake them all.
    cv_.notify_all();
  }
}

}  // namespace corvanta::service
