#pragma once
// ProbePipeline: probes files ahead of a consumer that needs the results in order. The scanner
// submits paths in walk order and takes results back strictly in that order, one at a time,
// while up to `workers` probes of later files already run. Bounded: at most `window` paths are
// submitted and not yet taken (submit only when !full()).
//
// ProbeSlots caps the probes running at once across every pipeline that shares it, so two scans
// that overlap still run no more ffprobe processes than the setting allows.
//
// Thread-safety: a pipeline has one owner thread, which alone calls submit/takeNext/full/empty;
// its worker threads are private. The destructor waits for running probes (each bounded by the
// prober's time-out) and joins the workers. ProbeSlots is safe from any thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "service/ffprobe.h"

namespace corvanta::service {

class ProbeSlots {
 public:
  explicit ProbeSlots(size_t count) : free_(count ? count : 1) {}
  void acquire();
  void release();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t free_;  // guarded by mu_
};

class ProbePipeline {
 public:
  // prober must outlive the pipeline; ctx is handed to every probe.
  ProbePipeline(const Prober& prober, Context ctx, ProbeSlots& slots, size_t workers, size_t window);
  ~ProbePipeline();
  ProbePipeline(const ProbePipeline&) = delete;
  ProbePipeline& operator=(const ProbePipeline&) = delete;

  bool full() const { return pending_.size() >= window_; }
  bool empty() const { return pending_.empty(); }
  void submit(std::string path);
  // The oldest submitted path has been probed: takeNext will not block.
  bool headReady();
  // Blocks until the oldest submitted path has been probed and hands back its result.
  Result<ProbeResult> takeNext();

 private:
  struct Job {
    std::string path;
    bool done = false;                                        // guarded by mu_
    Result<ProbeResult> result = fail(ErrFFprobeServiceNil);  // written once, before done
  };
  void work();

  const Prober& prober_;
  const Context ctx_;
  ProbeSlots& slots_;
  const size_t maxWorkers_;
  const size_t window_;

  std::deque<std::shared_ptr<Job>> pending_;  // owner thread only: submitted, not yet taken

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> todo_;  // guarded by mu_: submitted, not yet started
  bool stopping_ = false;                  // guarded by mu_
  std::vector<std::thread> workers_;       // started on demand, up to maxWorkers_
};

}  // namespace corvanta::service
