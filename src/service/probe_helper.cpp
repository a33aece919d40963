#include "service/probe_helper.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "platform/json/json.h"
#include "platform/log/logger.h"
#include "platform/process/coprocess.h"

namespace corvanta::service {

namespace {

// Answers are a few hundred bytes; this bounds what a confused helper can make us hold.
constexpr size_t kMaxAnswerBytes = size_t(8) << 20;
// Matches the helper's own request limit.
constexpr size_t kMaxRequestBytes = 64 * 1024;
// How often a thread waiting for a free slot looks at its context.
constexpr auto kSlotPoll = std::chrono::milliseconds(50);

size_t resolveSlots(int64_t configured) {
  if (configured > 0) return size_t(configured);
  unsigned cores = std::thread::hardware_concurrency();
  return cores ? cores : 1;
}

}  // namespace

std::string defaultProbeHelperPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "corvanta-probe";
  return (std::filesystem::path(std::string(buf, size_t(n))).parent_path() / "corvanta-probe").string();
}

ProbeHelperService::ProbeHelperService(const config::Config& cfg, log::Logger& log)
    : ProbeHelperService(ProbeHelperOptions{cfg.Media.ProbeHelperPath, resolveSlots(cfg.Media.ProbeWorkers)}, log) {}

ProbeHelperService::ProbeHelperService(ProbeHelperOptions options, log::Logger& log)
    : program_(options.Program.empty() ? defaultProbeHelperPath() : options.Program),
      timeout_(options.Timeout),
      log_(log) {
  for (size_t i = 0; i < (options.Slots ? options.Slots : 1); ++i) slots_.push_back(std::make_unique<Slot>());
  for (auto& s : slots_) free_.push_back(s.get());
}

ProbeHelperService::~ProbeHelperService() = default;

ProbeHelperService::Slot* ProbeHelperService::acquire(const Context& ctx) const {
  std::unique_lock lk(mu_);
  while (free_.empty()) {
    if (ctx.cancelled()) return nullptr;
    cv_.wait_for(lk, kSlotPoll);
  }
  Slot* s = free_.back();
  free_.pop_back();
  return s;
}

void ProbeHelperService::release(Slot* slot) const {
  {
    std::lock_guard lk(mu_);
    free_.push_back(slot);
  }
  cv_.notify_one();
}

Result<std::string> ProbeHelperService::ask(const Context& ctx, Slot& slot, const std::string& path) const {
  const auto deadline = process::Coprocess::Clock::now() + timeout_;
  if (!slot.helper) {
    process::ProcessOptions opts;
    opts.argv = {program_};
    auto started = process::Coprocess::start(opts);
    if (!started) {
      // Every probe then fails, each logged at debug level only: say it once where it is seen.
      if (!startWarned_.exchange(true))
        log_.warn("probe helper start failed", {{"path", program_}, {"error", started.error()}});
      return fail(started.error());
    }
    slot.helper = std::move(*started);
  }
  std::string request = path;
  request.push_back('\0');
  auto sent = slot.helper->send(ctx, request, deadline);
  auto answer = sent ? slot.helper->readLine(ctx, deadline, kMaxAnswerBytes) : Result<std::string>(fail(sent.error()));
  if (answer) return answer;
  // Whatever state the helper is in, it cannot be trusted with the next file.
  auto ended = slot.helper->stop();
  slot.helper.reset();
  log_.debug("probe helper stopped", {{"path", path}, {"error", answer.error()}, {"status", ended.text()}});
  return fail(answer.error());
}

Result<ProbeResult> ProbeHelperService::Probe(const Context& ctx, const std::string& path) const {
  // A NUL ends a request early (another file than the one named).
  if (path.find('\0') != std::string::npos || path.size() > kMaxRequestBytes)
    return fail(ffprobeRunError(path, Error("not a file path or address")));
  Slot* slot = acquire(ctx);
  if (!slot) return fail(ffprobeRunError(path, process::ErrProcessCancelled));
  auto answer = ask(ctx, *slot, path);
  release(slot);
  if (!answer) return fail(ffprobeRunError(path, answer.error()));

  auto report = json::parse(*answer);
  if (report && report->is_object()) {
    auto err = report->find("error");
    if (err != report->end() && err->is_string()) return fail(ffprobeRunError(path, Error(err->get<std::string>())));
  }
  return parseProbeOutput(*answer);
}

}  // namespace corvanta::service
