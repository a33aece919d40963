#pragma once
// ProbeHelperService probes through long-lived helper processes (the corvanta-probe program,
// built with the server): each slot keeps one helper running and hands it one path at a time
// over a socket, so a scan pays no program start per file. The answers carry the same fields
// and values as an ffprobe run, and are read by the same parser.
//
// A helper that exits, closes its socket or misses the 30-second limit fails only the probe it
// was on: it is killed and the slot starts a fresh helper on its next probe.
//
// Owned by the service container. Probe may run on any number of threads; at most `Slots`
// probes run at once, the others wait for a free slot. mu_ guards the free list; a slot and its
// helper belong to the one thread that took it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "service/ffprobe.h"

namespace corvanta::process {
class Coprocess;
}

namespace corvanta::service {

struct ProbeHelperOptions {
  std::string Program;  // the helper; empty: corvanta-probe next to the running binary
  size_t Slots = 1;     // helpers kept running
  std::chrono::milliseconds Timeout = kProbeTimeout;
};

// corvanta-probe in the folder of the running binary.
std::string defaultProbeHelperPath();

class ProbeHelperService final : public Prober {
 public:
  // media.probe_helper_path, one slot per media.probe_workers (0: one per core), 30 s.
  ProbeHelperService(const config::Config& cfg, log::Logger& log);
  ProbeHelperService(ProbeHelperOptions options, log::Logger& log);
  ~ProbeHelperService() override;

  // Errors as FFprobeService's: "ffprobe <path>: <cause>" when the helper cannot start, reports
  // a failure, dies, times out or is cancelled; "parse ffprobe json: <cause>" for a bad answer.
  Result<ProbeResult> Probe(const Context& ctx, const std::string& path) const override;

 private:
  struct Slot {
    std::unique_ptr<process::Coprocess> helper;  // none until first use, and after a failure
  };
  Slot* acquire(const Context& ctx) const;
  void release(Slot* slot) const;
  Result<std::string> ask(const Context& ctx, Slot& slot, const std::string& path) const;

  const std::string program_;
  const std::chrono::milliseconds timeout_;
  log::Logger& log_;
  std::vector<std::unique_ptr<Slot>> slots_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<Slot*> free_;  // guarded by mu_
  mutable std::atomic<bool> startWarned_{false};
};

}  // namespace corvanta::service
