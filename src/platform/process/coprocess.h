#pragma once
// A long-lived child that answers requests over one socket wired to its standard input and
// output (the probe helper): the owner writes a request, then reads the answer line. The child
// runs in its own process group; the destructor kills the group and reaps the child.
//
// Thread-safety: one owner thread calls send/readLine/stop; a call's context may be cancelled
// from any thread, which wakes that call (the child is left as it is: the owner decides).
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/process/child.h"
#include "platform/process/exit_status.h"
#include "platform/process/options.h"

namespace corvanta::process {

class Coprocess {
 public:
  using Clock = std::chrono::steady_clock;

  // options.argv as for run(); standard error follows options.stderrToParent.
  static Result<std::unique_ptr<Coprocess>> start(const ProcessOptions& options);
  ~Coprocess();
  Coprocess(const Coprocess&) = delete;
  Coprocess& operator=(const Coprocess&) = delete;

  pid_t pid() const { return child_.pid; }

  // Writes every byte. Errors: ErrProcessTimeout once deadline passes, ErrProcessCancelled,
  // or "child exited: <how>" when the child has gone.
  Status send(const Context& ctx, std::string_view bytes, Clock::time_point deadline);
  // The next line without its "\n". The same errors as send; also fails for a line longer
  // than maxBytes. After any error the child's state is unknown: stop it.
  Result<std::string> readLine(const Context& ctx, Clock::time_point deadline, size_t maxBytes);
  // Kills the group (if not reaped yet) and reaps; how the child ended.
  ExitStatus stop();

 private:
  explicit Coprocess(detail::Child child) : child_(std::move(child)) {}
  enum class Wait { Ready, Timeout, Cancelled, Gone };
  Wait waitFor(const Context& ctx, short events, Clock::time_point deadline);
  Error failure(Wait why);

  detail::Child child_;
  std::string buffered_;  // read past the last line handed out
  bool reaped_ = false;
  ExitStatus status_;
};

}  // namespace corvanta::process
