#pragma once
// Helpers shared by the watcher, scheduler and clean-up tests: a logger that keeps what it is
// given with its fields, a bounded wait for a condition, and file times set to a chosen age.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/log/logger.h"
#include "platform/time.h"

namespace corvanta::opstest {

using namespace std::chrono_literals;

class RecordingLogger final : public log::Logger {
 public:
  struct Entry {
    log::Level level;
    std::string msg;
    std::vector<log::Field> fields;
    // The field's text, for string fields; empty otherwise.
    std::string field(const std::string& key) const {
      for (const auto& f : fields)
        if (f.key == key)
          if (auto s = std::get_if<std::string>(&f.value)) return *s;
      return {};
    }
  };

  void write(log::Level level, std::string_view msg, std::vector<log::Field> fields, std::source_location) override {
    std::lock_guard lk(mu_);
    entries_.push_back({level, std::string(msg), std::move(fields)});
  }
  bool enabled(log::Level) const override { return true; }
  void flush() override {}

  std::vector<Entry> withMessage(const std::string& msg) const {
    std::lock_guard lk(mu_);
    std::vector<Entry> out;
    for (const auto& e : entries_)
      if (e.msg == msg) out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

// Polls until pred holds; the bound only keeps a broken service from hanging the run.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds bound = 10s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Sets the modification time of path itself (a link is not followed).
inline void setModified(const std::string& path, Time t) {
  const int64_t ns = t.unixNanos();
  struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace corvanta::opstest
