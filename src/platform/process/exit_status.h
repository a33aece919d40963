#pragma once
// How a child process ended: its exit code or the signal that ended it. Plain data.
#include <string>

namespace corvanta::process {

struct ExitStatus {
  int code = -1;    // the exit code when the child exited by itself, else -1
  int signal = 0;   // the terminating signal, else 0
  bool coreDumped = false;

  bool success() const { return signal == 0 && code == 0; }
  // "exit status 3", "signal: killed", "signal: segmentation fault (core dumped)".
  std::string text() const;

  // From a waitpid() status word.
  static ExitStatus fromWaitStatus(int status);
};

}  // namespace corvanta::process
