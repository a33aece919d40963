#include "platform/process/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/process/child.h"

namespace corvanta::process {

using Clock = std::chrono::steady_clock;

struct Process::Core {
  pid_t pid = -1;
  UniqueFd pidfd;  // closed only when the last owner goes, so polling it needs no lock

  mutable std::mutex mu;  // guards reaped and status, and orders signals against reaping
  bool reaped = false;
  ExitStatus status;

  bool exited() const {
    {
      std::lock_guard lk(mu);
      if (reaped) return true;
    }
    return detail::waitReadable(pidfd.get(), 0);
  }

  void signalGroup(int sig) {
    std::lock_guard lk(mu);
    if (!reaped) killpg(pid, sig);
  }

  // Reaps when the child has exited; the status once reaped.
  std::optional<ExitStatus> tryReap() {
    std::lock_guard lk(mu);
    if (reaped) return status;
    if (!detail::waitReadable(pidfd.get(), 0)) return std::nullopt;
    status = ExitStatus::fromWaitStatus(detail::reap(pid));
    reaped = true;
    return status;
  }

  // Kills the group (the child, or the stragglers of one that exited) and reaps. The lock is
  // held through the wait, which a SIGKILL keeps short, so no signal can race the reaping.
  ExitStatus killAndReap() {
    std::lock_guard lk(mu);
    if (!reaped) {
      killpg(pid, SIGKILL);
      status = ExitStatus::fromWaitStatus(detail::reap(pid));
      reaped = true;
    }
    return status;
  }
};

Process::Process(std::shared_ptr<Core> core, const Context& ctx)
    : core_(core), hook_(ctx, [core] { core->signalGroup(SIGKILL); }) {}

Process::~Process() { core_->killAndReap(); }

pid_t Process::pid() const { return core_->pid; }

bool Process::running() const { return !core_->exited(); }

Result<ExitStatus> Process::wait(const Context& ctx) {
  auto waker = std::make_shared<UniqueFd>(detail::makeWakeFd());
  if (!waker->valid()) return fail(std::string("eventfd: ") + std::strerror(errno));
  CancelHook hook(ctx, [waker] { detail::wake(waker->get()); });
  for (;;) {
    if (auto st = core_->tryReap()) return *st;
    if (ctx.cancelled()) {
      auto dl = ctx.deadline();
      return fail(dl && Clock::now() >= *dl ? ErrProcessTimeout : ErrProcessCancelled);
    }
    struct pollfd fds[2] = {{core_->pidfd.get(), POLLIN, 0}, {waker->get(), POLLIN, 0}};
    ::poll(fds, 2, detail::pollTimeout(ctx.deadline()));
  }
}

namespace {
int clampMs(std::chrono::milliseconds d) { return int(std::clamp<std::chrono::milliseconds::rep>(d.count(), 0, INT_MAX)); }
}  // namespace

std::optional<ExitStatus> Process::waitFor(std::chrono::milliseconds d) {
  detail::waitReadable(core_->pidfd.get(), clampMs(d));
  return core_->tryReap();
}

ExitStatus Process::terminate(std::chrono::milliseconds grace) {
  core_->signalGroup(SIGTERM);
  detail::waitReadable(core_->pidfd.get(), clampMs(grace));
  return core_->killAndReap();
}

void Process::kill() { core_->signalGroup(SIGKILL); }

Result<std::unique_ptr<Process>> spawn(const Context& ctx, const ProcessOptions& options) {
  if (options.captureStdout || options.captureStderr) return fail("spawn: output capture needs run()");
  if (options.stdioSocket) return fail("spawn: a socket on standard input and output needs Coprocess");
  if (options.timeout) return fail("spawn: timeout needs run() or a context");
  if (ctx.cancelled()) return fail(ErrProcessCancelled);
  auto child = detail::spawnChild(options);
  if (!child) return fail(child.error());
  auto core = std::make_shared<Process::Core>();
  core->pid = child->pid;
  core->pidfd = std::move(child->pidfd);
  // The hook runs at once if ctx was cancelled meanwhile, which kills the fresh child.
  return std::unique_ptr<Process>(new Process(std::move(core), ctx));
}

}  // namespace corvanta::process
