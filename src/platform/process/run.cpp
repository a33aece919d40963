#include "platform/process/run.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/process/child.h"

namespace corvanta::process {

namespace {

using Clock = std::chrono::steady_clock;

// One captured stream: reads whatever is ready, keeps up to a limit.
struct Capture {
  UniqueFd fd;
  std::string* into;
  bool* truncated;
  std::size_t limit;

  bool open() const { return fd.valid(); }

  void drain() {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        std::size_t room = limit > into->size() ? limit - into->size() : 0;
        std::size_t keep = std::min(room, std::size_t(n));
        into->append(buf, keep);
        if (keep < std::size_t(n)) *truncated = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.reset();  // end of stream, or an error that ends it just the same
      return;
    }
  }
};

// The earliest of the context's deadline and the options' time-out.
std::optional<Clock::time_point> runDeadline(const Context& ctx, const ProcessOptions& options, Clock::time_point start) {
  auto deadline = ctx.deadline();
  if (options.timeout) {
    auto own = start + *options.timeout;
    if (!deadline || own < *deadline) deadline = own;
  }
  return deadline;
}

}  // namespace

Result<ProcessResult> run(const Context& ctx, const ProcessOptions& options) {
  if (ctx.cancelled()) {
    auto dl = ctx.deadline();
    return fail(dl && Clock::now() >= *dl ? ErrProcessTimeout : ErrProcessCancelled);
  }
  auto start = Clock::now();
  auto deadline = runDeadline(ctx, options, start);

  auto waker = std::make_shared<UniqueFd>(detail::makeWakeFd());
  if (!waker->valid()) return fail(std::string("eventfd: ") + std::strerror(errno));

  auto child = detail::spawnChild(options);
  if (!child) return fail(child.error());

  ProcessResult result;
  Capture out{std::move(child->out), &result.output, &result.outputTruncated, options.maxCaptureBytes};
  Capture err{std::move(child->err), &result.errorOutput, &result.errorOutputTruncated, options.maxCaptureBytes};

  // The hook owns the eventfd with us: it may still be running on the cancelling thread after
  // run() has returned.
  CancelHook hook(ctx, [waker] { detail::wake(waker->get()); });

  std::optional<Error> killedFor;
  bool exited = false;
  // The child is reaped only after its streams close (or it is killed): until then its pid
  // pins the group id, so the group can still be signalled safely.
  while (!killedFor && (!exited || out.open() || err.open())) {
    struct pollfd fds[4];
    int n = 0;
    fds[n++] = {waker->get(), POLLIN, 0};
    int pidIx = -1, outIx = -1, errIx = -1;
    if (!exited) fds[pidIx = n++] = {child->pidfd.get(), POLLIN, 0};
    if (out.open()) fds[outIx = n++] = {out.fd.get(), POLLIN, 0};
    if (err.open()) fds[errIx = n++] = {err.fd.get(), POLLIN, 0};

    int ready = ::poll(fds, nfds_t(n), detail::pollTimeout(deadline));
    if (ready < 0 && errno != EINTR) {
      killedFor = Error(std::string("poll: ") + std::strerror(errno));
      break;
    }
    if (ctx.cancelled() || (deadline && Clock::now() >= *deadline)) {
      bool timedOut = deadline && Clock::now() >= *deadline;
      killedFor = timedOut ? ErrProcessTimeout : ErrProcessCancelled;
      break;
    }
    if (ready <= 0) continue;
    if (outIx >= 0 && fds[outIx].revents) out.drain();
    if (errIx >= 0 && fds[errIx].revents) err.drain();
    if (pidIx >= 0 && fds[pidIx].revents) exited = true;
  }

  if (killedFor) {
    killpg(child->pid, SIGKILL);
    detail::reap(child->pid);
    return fail(*killedFor);
  }
  result.status = ExitStatus::fromWaitStatus(detail::reap(child->pid));
  return result;
}

}  // namespace corvanta::process
