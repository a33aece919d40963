#pragma once
// The process logger: fixed lower-case messages with key/value fields, written to standard
// error as JSON lines (production) or console lines (development). One instance is built at
// start-up and shared by reference; every method is safe to call from any thread.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvanta {
class Error;
namespace log {

enum class Level { debug, info, warn, error, fatal };

struct Field {
  using Value = std::variant<std::string, int64_t, double, bool, std::chrono::nanoseconds>;
  std::string key;
  Value value;

  Field(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Field(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  Field(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  Field(std::string k, bool v) : key(std::move(k)), value(v) {}
  Field(std::string k, int v) : key(std::move(k)), value(int64_t(v)) {}
  Field(std::string k, long v) : key(std::move(k)), value(int64_t(v)) {}
  Field(std::string k, long long v) : key(std::move(k)), value(int64_t(v)) {}
  Field(std::string k, unsigned v) : key(std::move(k)), value(int64_t(v)) {}
  Field(std::string k, unsigned long v) : key(std::move(k)), value(int64_t(v)) {}
  Field(std::string k, double v) : key(std::move(k)), value(v) {}
  template <class Rep, class Period>
  Field(std::string k, std::chrono::duration<Rep, Period> d)
      : key(std::move(k)), value(std::chrono::duration_cast<std::chrono::nanoseconds>(d)) {}
  Field(std::string k, const Error& e);  // the error's message
};

using Fields = std::initializer_list<Field>;

// The level methods are always inlined so that a stack trace taken in write() has the
// caller right above it.
class Logger {
 public:
  virtual ~Logger() = default;

  [[gnu::always_inline]] void debug(std::string_view msg, Fields f = {}, std::source_location loc = std::source_location::current()) {
    write(Level::debug, msg, std::vector<Field>(f), loc);
  }
  [[gnu::always_inline]] void info(std::string_view msg, Fields f = {}, std::source_location loc = std::source_location::current()) {
    write(Level::info, msg, std::vector<Field>(f), loc);
  }
  [[gnu::always_inline]] void warn(std::string_view msg, Fields f = {}, std::source_location loc = std::source_location::current()) {
    write(Level::warn, msg, std::vector<Field>(f), loc);
  }
  [[gnu::always_inline]] void error(std::string_view msg, Fields f = {}, std::source_location loc = std::source_location::current()) {
    write(Level::error, msg, std::vector<Field>(f), loc);
  }
  // Writes the entry, flushes, and ends the process with exit status 1.
  [[noreturn]] void fatal(std::string_view msg, Fields f = {}, std::source_location loc = std::source_location::current());

  // The one entry point of every sink; fields in the order given.
  virtual void write(Level level, std::string_view msg, std::vector<Field> fields, std::source_location loc) = 0;
  virtual bool enabled(Level level) const = 0;
  virtual void flush() = 0;
};

// A logger that drops everything (tests, tools).
std::shared_ptr<Logger> nop();

}  // namespace log
}  // namespace corvanta
