#pragma once
// One SQL value as it is bound to a statement or read from a row: null, 64-bit integer,
// double, text, bool (stored as 0/1) or Time (stored as its local-time text). The implicit
// constructors let callers write parameter lists as `{id, 20, true, Time::now()}`.
// Plain data; copies are independent.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/time.h"

namespace corvanta::database {

class Value {
 public:
  using Variant = std::variant<std::monostate, int64_t, double, std::string, bool, Time>;

  Value() = default;  // SQL NULL
  Value(std::nullptr_t) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I v) : v_(int64_t(v)) {}
  Value(bool v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(float v) : v_(double(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Time v) : v_(v) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  const Variant& get() const { return v_; }

  // Lenient reads used when filling records: numbers convert, text of a number does not.
  int64_t asInt() const;
  double asReal() const;
  bool asBool() const;
  std::string asText() const;
  Time asTime() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Variant v_;
};

}  // namespace corvanta::database
