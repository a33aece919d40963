#pragma once
// What to start and how to connect it, shared by run() and spawn(), plus the named errors of
// the process layer. Plain data.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace corvanta::process {

// The child was killed because ProcessOptions::timeout or the context's deadline passed.
inline const Error ErrProcessTimeout = Error::named("process timed out");
// The child was killed (or never started) because the context was cancelled.
inline const Error ErrProcessCancelled = Error::named("process cancelled");
// argv[0] names no program (not on PATH, or no such file).
inline const Error ErrProgramNotFound = Error::named("executable file not found");

struct ProcessOptions {
  // argv[0] is the program; without a slash it is looked up on PATH. Every element reaches the
  // child as one argument: no shell ever sees them.
  std::vector<std::string> argv;
  // Working directory of the child; empty keeps the server's. A relative program path with a
  // slash is resolved from here.
  std::string cwd;
  // Standard output and error are collected when captured; otherwise they go to /dev/null,
  // except that stderrToParent lets the child write to the server's own standard error.
  // Standard input is /dev/null, unless stdioSocket wires standard input and output to one end
  // of a socket pair (Coprocess only).
  bool captureStdout = false;
  bool captureStderr = false;
  bool stderrToParent = false;
  bool stdioSocket = false;
  // run() only: kill the child's group once this much time has passed.
  std::optional<std::chrono::milliseconds> timeout;
  // run() only: bytes kept per captured stream; the rest is read and dropped so the child
  // never blocks on a full pipe.
  std::size_t maxCaptureBytes = std::size_t(64) << 20;
};

}  // namespace corvanta::process
