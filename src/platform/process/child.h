#pragma once
// Internal to the process layer: starting one child with posix_spawn and the descriptors that
// come with it. Not for use outside src/platform/process.
//
// Every child runs in a process group of its own (its pid is the group id), so signalling the
// group reaches whatever the child started. Descriptors other than 0-2 are closed in the child
// whatever their close-on-exec flag (listening sockets of the server are not close-on-exec).
// The group may only be signalled while the child is not yet reaped: until then its pid, and so
// the group id, cannot be reused by an unrelated process.
//
// A Child is owned by whoever started it (a Process handle, a run() call, a Coprocess) and is
// used by that owner alone; the functions here keep no state and may run on any thread.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <utility>

#include "platform/error.h"
#include "platform/process/options.h"
#include "platform/unique_fd.h"

namespace corvanta::process::detail {

struct Child {
  pid_t pid = -1;   // also the process group id
  UniqueFd pidfd;   // readable once the child has exited
  UniqueFd out;     // read end of the captured standard output (non-blocking), if captured
  UniqueFd err;     // read end of the captured standard error (non-blocking), if captured
  UniqueFd sock;    // the parent's end of the socket on the child's standard input and output
};

// Starts the child described by options (argv, cwd, stream wiring).
Result<Child> spawnChild(const ProcessOptions& options);

// Milliseconds for poll() until deadline: -1 without one, 0 once it has passed.
int pollTimeout(std::optional<std::chrono::steady_clock::time_point> deadline);

// Waits until fd is readable, up to timeoutMs (-1: no limit); true when it is.
bool waitReadable(int fd, int timeoutMs);

// An eventfd that cancel hooks write to, waking a poll() on another thread.
UniqueFd makeWakeFd();
void wake(int fd);

// Blocking waitpid that survives signal interruptions; returns the status word.
int reap(pid_t pid);

}  // namespace corvanta::process::detail
