#pragma once
// Test support: a real peer program that announces itself on standard output (a mail server)
// with its standard output and error in files, waited for by a line it prints, and stopped by
// PID (SIGTERM, then SIGKILL after two seconds) in the destructor.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvanta::testing {

class SpawnedProgram {
 public:
  // Starts argv[0] (a full path) with the arguments; output goes to <logDir>/peer.out and .err.
  SpawnedProgram(std::vector<std::string> argv, const std::string& logDir);
  ~SpawnedProgram();
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits until standard output holds `needle`; false when the peer exited or time ran out.
  bool waitForOutput(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string output() const;
  std::string errors() const;
  void stop();

 private:
  pid_t pid_ = -1;
  std::string outPath_, errPath_;
};

// Runs a program to its end (output discarded); its exit status, or -1 when it could not run.
int runProgram(const std::vector<std::string>& argv);

}  // namespace corvanta::testing
