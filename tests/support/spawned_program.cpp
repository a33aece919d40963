/*
 * Runs programs by fork and execv with their output in files, which are read again in full on each
 * query. waitForOutput() polls the output and the child's state; both it and stop() set pid_ to -1
 * once the child is reaped, so no later call signals a PID that may have been reused. runProgram()
 * shares spawn() but discards the output and blocks until the program ends.
 */
#include "support/spawned_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace corvanta::testing {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int devnull = open("/dev/null", O_RDONLY);
  int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(devnull, 0);
  dup2(o, 1);
  dup2(e, 2);
  // Inherited descriptors would keep the test's sockets and pipes open in the child.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  // Reached when execv fails. _exit skips the exit handlers and buffered streams copied from the
  // test process, and 127 is the status shells use for a command not found.
  _exit(127);
}

}  // namespace

SpawnedProgram::SpawnedProgram(std::vector<std::string> argv, const std::string& logDir)
    : outPath_(logDir + "/peer.out"), errPath_(logDir + "/peer.err") {
  pid_ = spawn(argv, outPath_, errPath_);
}

SpawnedProgram::~SpawnedProgram() { stop(); }

bool SpawnedProgram::waitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (output().find(needle) != std::string::npos) return true;
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // The peer may have printed the needle after the check above and then exited, so the file is
      // read once more.
      return output().find(needle) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string SpawnedProgram::output() const { return readAll(outPath_); }
std::string SpawnedProgram::errors() const { return readAll(errPath_); }

void SpawnedProgram::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int runProgram(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv, "/dev/null", "/dev/null");
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace corvanta::testing
