#pragma once
// Runs a program to its end and collects what it wrote: the way to call short-lived tools such
// as ffprobe. Thread-safe: any number of run() calls may proceed at once.
#include <string>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/process/exit_status.h"
#include "platform/process/options.h"

namespace corvanta::process {

struct ProcessResult {
  ExitStatus status;        // a non-zero exit is reported here, not as an error
  std::string output;       // captured standard output
  std::string errorOutput;  // captured standard error
  bool outputTruncated = false;       // more than maxCaptureBytes were written
  bool errorOutputTruncated = false;
};

// Starts the program, reads its captured streams until they close (also after the program
// exits while something it started still holds them) and reaps it. When the context is
// cancelled or options.timeout or the context's deadline passes, the child's whole process
// group is killed and reaped, and the error is ErrProcessCancelled or ErrProcessTimeout.
// Other errors: ErrProgramNotFound, or a start failure ("exec: \"prog\": permission denied").
Result<ProcessResult> run(const Context& ctx, const ProcessOptions& options);

}  // namespace corvanta::process
