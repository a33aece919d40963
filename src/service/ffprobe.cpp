#include "service/ffprobe.h"

#include <utility>

#include "config/config.h"
#include "platform/log/logger.h"
#include "platform/process/run.h"

namespace corvanta::service {

namespace {

// Reports are a few kB; anything far beyond that is not a report worth keeping in memory.
constexpr size_t kMaxReportBytes = size_t(8) << 20;

}  // namespace

FFprobeService::FFprobeService(const config::Config& cfg, log::Logger& log)
    : FFprobeService(FFprobeOptions{cfg.App.FFprobePath}, log) {}

FFprobeService::FFprobeService(FFprobeOptions options, log::Logger& log, std::chrono::milliseconds timeout)
    : options_(std::move(options)), timeout_(timeout), log_(log) {}

Result<ProbeResult> FFprobeService::Probe(const Context& ctx, const std::string& path) const {
  // ffprobe would read a leading "-" as one of its own options, and a NUL would cut the
  // argument short (another file than the one named). No stored path or stream address looks
  // like that, so such a value is refused rather than handed over.
  if (path.starts_with('-') || path.find('\0') != std::string::npos)
    return fail(ffprobeRunError(path, Error("not a file path or address")));

  const Context limited = Context::withTimeout(ctx, timeout_);
  process::ProcessOptions opts;
  opts.argv.push_back(ffprobeProgram(options_));
  for (auto& arg : ffprobeArgs(path)) opts.argv.push_back(std::move(arg));
  opts.captureStdout = true;
  opts.timeout = timeout_;
  opts.maxCaptureBytes = kMaxReportBytes;

  auto ran = process::run(limited, opts);
  if (!ran) return fail(ffprobeRunError(path, ran.error()));
  Status exited = ran->status.success() ? ok() : fail(ran->status.text());
  return probeResultFromRun(path, exited, ran->output);
}

Result<ProbeResult> probeWith(const Prober* prober, const Context& ctx, const std::string& path) {
  if (!prober) return fail(ErrFFprobeServiceNil);
  return prober->Probe(ctx, path);
}

}  // namespace corvanta::service
