#pragma once
// The one logger of the tests: keeps every entry it is given (level, message, fields) for
// inspection, and answers enabled() by a level the test sets (debug unless told), so a test
// can see that code which asks before logging writes nothing the level turns off.
// Thread-safe: services under test log from their own threads.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/logger.h"

namespace corvanta::testing {

// A field's value as text: strings as they are, true/false, numbers in decimal, durations
// as nanoseconds with "ns".
std::string fieldText(const log::Field::Value& value);
std::string_view levelName(log::Level level);

struct RecordedEntry {
  log::Level level;
  std::string msg;
  std::vector<log::Field> fields;

  // The text of the field with this key; empty when there is none.
  std::string field(std::string_view key) const;
  // "level msg key=value ...", the fields in the order given.
  std::string line() const;
};

class LogRecorder final : public log::Logger {
 public:
  explicit LogRecorder(log::Level least = log::Level::debug) : least_(least) {}

  // From now on enabled() answers false below `least`; what is written is still kept.
  void setLevel(log::Level least) { least_ = least; }

  void write(log::Level level, std::string_view msg, std::vector<log::Field> fields, std::source_location) override;
  bool enabled(log::Level level) const override { return level >= least_.load(); }
  void flush() override {}

  std::vector<RecordedEntry> entries() const;
  std::vector<RecordedEntry> named(std::string_view msg) const;
  std::vector<RecordedEntry> named(std::string_view msg, log::Level level) const;
  size_t count(std::string_view msg) const { return named(msg).size(); }
  bool has(std::string_view msg) const { return count(msg) > 0; }
  // Waits (bounded) until `n` entries with this message are there.
  std::vector<RecordedEntry> awaitNamed(std::string_view msg, size_t n) const;

  std::vector<std::string> lines() const;  // every entry's line()
  std::string text() const;                // the lines, each ended by "\n"

 private:
  std::atomic<log::Level> least_;
  mutable std::mutex mu_;
  std::vector<RecordedEntry> entries_;
};

}  // namespace corvanta::testing
