/*
 * Splits a wait status word into exit code or signal, and puts the result into words for messages.
 */
#include "platform/process/exit_status.h"

#include <sys/wait.h>

#include <cctype>
#include <cstring>

namespace corvanta::process {

std::string ExitStatus::text() const {
  if (signal == 0) return "exit status " + std::to_string(code);
  const char* descr = sigdescr_np(signal);  // thread-safe, unlike strsignal
  // A signal number without a description is shown as its number.
  std::string name = descr ? descr : "signal " + std::to_string(signal);
  if (!name.empty()) name[0] = char(std::tolower(static_cast<unsigned char>(name[0])));
  return "signal: " + name + (coreDumped ? " (core dumped)" : "");
}

ExitStatus ExitStatus::fromWaitStatus(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
    s.coreDumped = WCOREDUMP(status);
  }
  // A status matching neither case keeps code -1, so success() is false.
  return s;
}

}  // namespace corvanta::process
