#pragma once
// FFprobeService reads a media file's duration, container and first audio/video codecs by
// running the external ffprobe program (one process per call) and parsing its JSON report.
// The scanner probes every file it stores through it; the re-probe route probes one record.
//
// Owned by the service container. Holds only settings fixed at construction, so Probe may run
// on any number of threads at once; each call's process is killed when the call's context is
// cancelled or the time-out passes.
#include <chrono>
#include <string>

#include "platform/context.h"
#include "platform/error.h"
#include "service/ffprobe_parse.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}

namespace corvanta::service {

// Anything that can probe a path: FFprobeService, or a stand-in where no program should run.
class Prober {
 public:
  virtual ~Prober() = default;
  virtual Result<ProbeResult> Probe(const Context& ctx, const std::string& path) const = 0;
};

class FFprobeService final : public Prober {
 public:
  // app.ffprobe_path, and the 30-second limit.
  FFprobeService(const config::Config& cfg, log::Logger& log);
  // Any program and limit (tests use a short one with a stand-in program).
  FFprobeService(FFprobeOptions options, log::Logger& log, std::chrono::milliseconds timeout = kProbeTimeout);

  // Errors: "ffprobe <path>: <cause>" when the program cannot start, exits non-zero, times out
  // or is cancelled; "parse ffprobe json: <cause>" for a report that does not decode.
  Result<ProbeResult> Probe(const Context& ctx, const std::string& path) const override;

 private:
  const FFprobeOptions options_;
  const std::chrono::milliseconds timeout_;
  log::Logger& log_;
};

// Probes through a prober that may be absent: ErrFFprobeServiceNil when it is.
Result<ProbeResult> probeWith(const Prober* prober, const Context& ctx, const std::string& path);

}  // namespace corvanta::service
