#pragma once
// Test support: the tiny synthetic clips of tests/fixtures/make_clips.sh, made on first use into
// the build folder and kept there for later runs, and a check that a process has ended.
#include <sys/types.h>

#include <string>

namespace corvanta::testing {

// The path of clip `name` (one of the script's names, e.g. "av.mp4"), made when missing;
// empty (with a test failure added) when the script fails. Safe for test processes running
// side by side: the script writes each file under a temporary name first.
std::string testClip(const std::string& name);

// True once `pid` no longer runs: gone, or a zombie nobody has reaped yet.
bool processGone(pid_t pid);

}  // namespace corvanta::testing
