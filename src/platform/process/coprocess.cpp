/*
 * Runs request and answer traffic with a child over one socket. Sending and reading try the socket
 * first without blocking and, when it is not ready, sleep in a shared wait that also watches for
 * cancellation, the deadline and the child's exit. Once the child is found gone it is killed and
 * reaped, and its stored status answers later calls.
 */
#include "platform/process/coprocess.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvanta::process {

Result<std::unique_ptr<Coprocess>> Coprocess::start(const ProcessOptions& options) {
  if (options.captureStdout || options.captureStderr) return fail("coprocess: output capture needs run()");
  ProcessOptions wired = options;
  wired.stdioSocket = true;
  auto child = detail::spawnChild(wired);
  if (!child) return fail(child.error());
  return std::unique_ptr<Coprocess>(new Coprocess(std::move(*child)));
}

Coprocess::~Coprocess() { stop(); }

ExitStatus Coprocess::stop() {
  if (reaped_) return status_;
  // Signalled only while unreaped: the group id cannot belong to anyone else yet.
  ::killpg(child_.pid, SIGKILL);
  status_ = ExitStatus::fromWaitStatus(detail::reap(child_.pid));
  reaped_ = true;
  // Closed only after reaping; from here on reaped_ keeps send and readLine away from the socket.
  child_.sock.reset();
  return status_;
}

Coprocess::Wait Coprocess::waitFor(const Context& ctx, short events, Clock::time_point deadline) {
  if (ctx.cancelled()) return Wait::Cancelled;
  auto wake = detail::makeWakeFd();
  const int wakeFd = wake.get();
  // Declared after wake, so the hook is destroyed first and its descriptor is still open until
  // then.
  CancelHook hook(ctx, [wakeFd] { detail::wake(wakeFd); });
  // The context's deadline can only shorten the wait, never extend it.
  if (auto d = ctx.deadline(); d && *d < deadline) deadline = *d;
  for (;;) {
    struct pollfd p[3] = {{child_.sock.get(), events, 0}, {wakeFd, POLLIN, 0}, {child_.pidfd.get(), POLLIN, 0}};
    int n = ::poll(p, 3, detail::pollTimeout(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::Gone;
    if (p[1].revents) return ctx.cancelled() ? Wait::Cancelled : Wait::Timeout;
    // Tested before the child's exit, so an answer written just before exiting is still read.
    if (p[0].revents) return Wait::Ready;  // readable, writable, or hung up: the call finds out
    if (p[2].revents) return Wait::Gone;
    if (n == 0) return Wait::Timeout;
  }
}

Error Coprocess::failure(Wait why) {
  if (why == Wait::Timeout) return ErrProcessTimeout;
  if (why == Wait::Cancelled) return ErrProcessCancelled;
  // stop() supplies the status here, so a child that merely closed its socket is killed as well.
  // Timeout and cancellation return earlier and leave it running.
  return Error("child exited: " + stop().text());
}

Status Coprocess::send(const Context& ctx, std::string_view bytes, Clock::time_point deadline) {
  if (reaped_) return fail("child exited: " + status_.text());
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that could
    // end the whole server.
    ssize_t n = ::send(child_.sock.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto w = waitFor(ctx, POLLOUT, deadline); w != Wait::Ready) return fail(failure(w));
      continue;
    }
    return fail(failure(Wait::Gone));
  }
  return ok();
}

Result<std::string> Coprocess::readLine(const Context& ctx, Clock::time_point deadline, size_t maxBytes) {
  if (reaped_) return fail("child exited: " + status_.text());
  for (;;) {
    // One recv may bring several lines: after "a\nb\n" this call returns "a" and the next returns
    // "b" without touching the socket.
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    if (buffered_.size() > maxBytes) return fail("coprocess: answer longer than " + std::to_string(maxBytes) + " bytes");
    char buf[16384];
    ssize_t n = ::recv(child_.sock.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      buffered_.append(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto w = waitFor(ctx, POLLIN, deadline); w != Wait::Ready) return fail(failure(w));
      continue;
    }
    return fail(failure(Wait::Gone));  // end of stream: the child closed its side or died
  }
}

}  // namespace corvanta::process
