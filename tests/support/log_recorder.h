#pragma once
// A logger for tests that keeps every entry (level, message, fields) for inspection.
// Thread-safe: services under test log from their own threads.
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/log/logger.h"

namespace corvanta::testing {

struct RecordedEntry {
  log::Level level;
  std::string msg;
  std::vector<log::Field> fields;
};

class LogRecorder final : public log::Logger {
 public:
  void write(log::Level level, std::string_view msg, std::vector<log::Field> fields, std::source_location) override {
    std::lock_guard lk(mu_);
    entries_.push_back({level, std::string(msg), std::move(fields)});
  }
  bool enabled(log::Level) const override { return true; }
  void flush() override {}

  std::vector<RecordedEntry> entries() const {
    std::lock_guard lk(mu_);
    return entries_;
  }
  std::vector<RecordedEntry> named(std::string_view msg) const {
    std::lock_guard lk(mu_);
    std::vector<RecordedEntry> out;
    for (const auto& e : entries_)
      if (e.msg == msg) out.push_back(e);
    return out;
  }
  // Waits (bounded) until `n` entries with this message are there.
  std::vector<RecordedEntry> awaitNamed(std::string_view msg, size_t n) const {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto got = named(msg);
    while (got.size() < n && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      got = named(msg);
    }
    return got;
  }

 private:
  mutable std::mutex mu_;
  std::vector<RecordedEntry> entries_;
};

}  // namespace corvanta::testing
