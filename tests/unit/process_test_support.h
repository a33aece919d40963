#pragma once
// Helpers for the process tests: looking at processes through /proc, and waiting (boundedly)
// for a condition that another process brings about.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/options.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace corvanta::process::proctest {

using testing::eventually;

// Options that run argv as it stands.
inline ProcessOptions args(std::vector<std::string> argv) {
  ProcessOptions o;
  o.argv = std::move(argv);
  return o;
}

// The same with both output streams collected.
inline ProcessOptions captured(std::vector<std::string> argv) {
  ProcessOptions o = args(std::move(argv));
  o.captureStdout = true;
  o.captureStderr = true;
  return o;
}

// State letter and parent of a process from /proc/<pid>/stat; state 0 when there is none.
struct ProcStat {
  char state = 0;
  pid_t ppid = 0;
};

inline ProcStat procStat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  // The command name is in parentheses and may hold spaces: parse after the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  ProcStat st;
  rest >> st.state >> st.ppid;
  return st;
}

// Dead: gone, or a zombie waiting for whatever adopted it.
inline bool isDead(pid_t pid) {
  char s = procStat(pid).state;
  return s == 0 || s == 'Z' || s == 'X';
}

// Zombie children of this test process.
inline std::vector<pid_t> zombieChildren() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = pid_t(std::stol(name));
    auto st = procStat(pid);
    if (st.ppid == getpid() && st.state == 'Z') out.push_back(pid);
  }
  return out;
}

// Whitespace-separated pids written by a child script.
inline std::vector<pid_t> readPids(const std::string& path) {
  std::ifstream in(path);
  std::vector<pid_t> out;
  long v;
  while (in >> v) out.push_back(pid_t(v));
  return out;
}

using TempDir = corvanta::testing::TempDir;

}  // namespace corvanta::process::proctest
