/*
 * Stores log entries under a mutex and hands them back as copies, so a test can inspect them while
 * other threads go on logging. The queries build on one another: entries() takes the snapshot,
 * named() filters it, and awaitNamed() repeats named() until enough entries are there. lines() and
 * text() render the same kind of snapshot through RecordedEntry::line(), which turns the fields
 * into text with fieldText().
 */
#include "support/log_recorder.h"

#include <chrono>
#include <thread>
#include <type_traits>
#include <variant>

namespace corvanta::testing {

std::string fieldText(const log::Field::Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // std::to_string takes no strings or durations and would turn true into "1", so these
        // types are picked out before the general number branch.
        if constexpr (std::is_same_v<V, std::string>)
          return v;
        else if constexpr (std::is_same_v<V, bool>)
          return v ? "true" : "false";
        else if constexpr (std::is_same_v<V, std::chrono::nanoseconds>)
          return std::to_string(v.count()) + "ns";
        else
          return std::to_string(v);
      },
      value);
}

std::string_view levelName(log::Level level) {
  switch (level) {
    case log::Level::debug: return "debug";
    case log::Level::info: return "info";
    case log::Level::warn: return "warn";
    case log::Level::error: return "error";
    case log::Level::fatal: return "fatal";
  }
  return "?";
}

std::string RecordedEntry::field(std::string_view key) const {
  for (const auto& f : fields)
    if (f.key == key) return fieldText(f.value);
  return {};
}

std::string RecordedEntry::line() const {
  std::string out = std::string(levelName(level)) + " " + msg;
  for (const auto& f : fields) out += " " + f.key + "=" + fieldText(f.value);
  return out;
}

void LogRecorder::write(log::Level level, std::string_view msg, std::vector<log::Field> fields, std::source_location) {
  std::lock_guard lk(mu_);
  // The message is copied because the view need not outlive the call.
  entries_.push_back({level, std::string(msg), std::move(fields)});
}

std::vector<RecordedEntry> LogRecorder::entries() const {
  std::lock_guard lk(mu_);
  return entries_;
}

std::vector<RecordedEntry> LogRecorder::named(std::string_view msg) const {
  std::vector<RecordedEntry> out;
  // entries() returns a copy, so moving out of e leaves the stored entries intact, and mu_ is free
  // again before the filtering starts.
  for (auto& e : entries())
    if (e.msg == msg) out.push_back(std::move(e));
  return out;
}

std::vector<RecordedEntry> LogRecorder::named(std::string_view msg, log::Level level) const {
  std::vector<RecordedEntry> out;
  for (auto& e : named(msg))
    if (e.level == level) out.push_back(std::move(e));
  return out;
}

std::vector<RecordedEntry> LogRecorder::awaitNamed(std::string_view msg, size_t n) const {
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto got = named(msg);
  while (got.size() < n && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    got = named(msg);
  }
  // After five seconds this may hold fewer than n entries, so the caller must check the size.
  return got;
}

std::vector<std::string> LogRecorder::lines() const {
  std::vector<std::string> out;
  for (const auto& e : entries()) out.push_back(e.line());
  return out;
}

std::string LogRecorder::text() const {
  std::string out;
  for (const auto& l : lines()) out += l + "\n";
  return out;
}

}  // namespace corvanta::testing
