/*
 * Converts a Value to the type a reader asks for by testing the stored alternative and falling
 * back to a zero value when none fits. No conversion reports failure, so a caller that must tell
 * null from 0 or "" has to ask isNull first.
 */
#include "database/value.h"

#include <cstdlib>

namespace corvanta::database {

int64_t Value::asInt() const {
  if (auto p = std::get_if<int64_t>(&v_)) return *p;
  if (auto p = std::get_if<bool>(&v_)) return *p ? 1 : 0;
  if (auto p = std::get_if<double>(&v_)) return int64_t(*p);
  // Takes the leading number and ignores the rest: "12abc" gives 12 and "abc" gives 0.
  if (auto p = std::get_if<std::string>(&v_)) return std::strtoll(p->c_str(), nullptr, 10);
  return 0;
}

double Value::asReal() const {
  if (auto p = std::get_if<double>(&v_)) return *p;
  if (auto p = std::get_if<int64_t>(&v_)) return double(*p);
  if (auto p = std::get_if<bool>(&v_)) return *p ? 1 : 0;
  if (auto p = std::get_if<std::string>(&v_)) return std::strtod(p->c_str(), nullptr);
  return 0;
}

bool Value::asBool() const {
  if (auto p = std::get_if<bool>(&v_)) return *p;
  if (auto p = std::get_if<int64_t>(&v_)) return *p != 0;
  if (auto p = std::get_if<double>(&v_)) return *p != 0;
  // Just these four spellings count as true, so the text "2" is false although the integer 2 is
  // true.
  if (auto p = std::get_if<std::string>(&v_)) return *p == "1" || *p == "true" || *p == "TRUE" || *p == "t";
  return false;
}

std::string Value::asText() const {
  if (auto p = std::get_if<std::string>(&v_)) return *p;
  if (auto p = std::get_if<int64_t>(&v_)) return std::to_string(*p);
  if (auto p = std::get_if<bool>(&v_)) return *p ? "1" : "0";
  // std::to_string writes six decimals, so 0.5 becomes "0.500000".
  if (auto p = std::get_if<double>(&v_)) return std::to_string(*p);
  if (auto p = std::get_if<Time>(&v_)) return p->sqlText();
  return {};
}

Time Value::asTime() const {
  if (auto p = std::get_if<Time>(&v_)) return *p;
  if (auto p = std::get_if<std::string>(&v_)) return Time::parse(*p).value_or(Time());
  // Some tools write times as Unix seconds.
  if (auto p = std::get_if<int64_t>(&v_)) return Time::fromUnixNanos(*p * 1000000000);
  return Time();
}

}  // namespace corvanta::database
