#pragma once
// A handle on a long-running child process (an ffmpeg job). The child runs in its own process
// group; kill() and terminate() signal the whole group, so whatever it started ends with it.
// The handle reaps the child: wait(), waitFor() and terminate() do so once it has exited, and
// the destructor kills the group and reaps it if nobody did, so no zombie outlives the handle.
// The group is signalled only while the child is unreaped; after that kill() does nothing.
// Thread-safe: every method may be called from any thread, also while another thread waits.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/process/exit_status.h"
#include "platform/process/options.h"

namespace corvanta::process {

inline constexpr std::chrono::milliseconds kTerminateGrace{5000};

class Process {
 public:
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const;  // also the process group id
  bool running() const;  // false once the child has exited, reaped or not

  // Blocks until the child exits and reaps it. Fails with ErrProcessCancelled or
  // ErrProcessTimeout (the context's deadline) without touching the child.
  Result<ExitStatus> wait(const Context& ctx);
  // Like wait() but gives up after d, answering nullopt while the child still runs.
  std::optional<ExitStatus> waitFor(std::chrono::milliseconds d);
  // SIGTERM to the group, SIGKILL to the group once the child exited or after grace, then
  // reaps. Blocks up to grace (plus the moment a killed process takes to go).
  ExitStatus terminate(std::chrono::milliseconds grace = kTerminateGrace);
  // SIGKILL to the group; does not wait.
  void kill();

 private:
  struct Core;  // shared with the cancel hook, which may run on another thread meanwhile
  friend Result<std::unique_ptr<Process>> spawn(const Context& ctx, const ProcessOptions& options);
  Process(std::shared_ptr<Core> core, const Context& ctx);
  std::shared_ptr<Core> core_;
  CancelHook hook_;  // kills the group when the spawning context is cancelled; declared last
                     // so it is removed before core_ goes
};

// Starts a long-running child bound to ctx: cancelling ctx kills its group. (Deadlines of ctx
// are only noticed by wait(ctx); give the child a cancellable context to stop it.)
// Standard output is discarded, standard error discarded or passed to the server's
// (stderrToParent); capturing and timeout belong to run() and are refused here.
// Errors: ErrProcessCancelled (ctx already cancelled), ErrProgramNotFound, start failures.
Result<std::unique_ptr<Process>> spawn(const Context& ctx, const ProcessOptions& options);

}  // namespace corvanta::process
