#pragma once
// The JSON form of every record, read off its description: keys in declaration order,
// omit-if-empty fields left out at their zero value, never-fields and deleted_at left out,
// 32-bit floats in shortest form, times as RFC 3339, absent optional times as null unless
// omitted. Pure functions; thread-safe.
#include <nlohmann/json_fwd.hpp>

#include <vector>

#include "model/api_config.h"
#include "platform/json/json.h"

namespace corvanta::model {

// Defined for every record of records.h.
template <class T>
json::Json toJson(const T& rec);
// A JSON array of the records ([] when empty).
template <class T>
json::Json toJson(const std::vector<T>& recs);

json::Json toJson(const ApiProvider& p);

}  // namespace corvanta::model
