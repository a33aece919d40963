/*
 * Supplies test clips, running a script for those that are missing or empty, and tells whether a
 * process has ended.
 */
#include "support/test_clips.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/context.h"
#include "platform/process/run.h"

namespace corvanta::testing {

std::string testClip(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(CORVANTA_BINARY).parent_path() / "test-clips";
  const fs::path clip = dir / name;
  std::error_code ec;
  // On error file_size returns the largest value, which is above 0, so ec must be checked too; an
  // empty file is made again.
  if (fs::file_size(clip, ec) > 0 && !ec) return clip.string();
  process::ProcessOptions opts;
  opts.argv = {"bash", std::string(CORVANTA_SOURCE_DIR) + "/tests/fixtures/make_clips.sh", dir.string(), name};
  opts.captureStderr = true;
  opts.timeout = std::chrono::milliseconds(120000);
  auto made = process::run(Context::background(), opts);
  if (!made || !made->status.success()) {
    ADD_FAILURE() << "make_clips.sh " << name << " failed: " << (made ? made->errorOutput : made.error().message());
    return {};
  }
  return clip.string();
}

bool processGone(pid_t pid) {
  // Signal 0 only tests for the process; a failure other than ESRCH, such as EPERM, means it still
  // exists.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, comm, state;
  stat >> pidText >> comm >> state;  // comm has no spaces for the programs tests start
  return state == "Z";
}

}  // namespace corvanta::testing
