#pragma once
// Helpers shared by the watcher, scheduler and clean-up tests: the recording logger, a bounded
// wait for a condition, and file times set to a chosen age.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/log_recorder.h"
#include "support/eventually.h"
#include "platform/time.h"

namespace corvanta::opstest {

using testing::eventually;

using namespace std::chrono_literals;

// Sets the modification time of path itself (a link is not followed).
inline void setModified(const std::string& path, Time t) {
  const int64_t ns = t.unixNanos();
  struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace corvanta::opstest
