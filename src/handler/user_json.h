#pragma once
// The JSON answer for a user that may be gone: its record, or null.
#include <optional>

#include "model/json_form.h"
#include "model/user.h"

namespace corvanta::handler {

inline json::Json userOrNull(const std::optional<model::User>& u) {
  return u ? model::toJson(*u) : json::Json(nullptr);
}

}  // namespace corvanta::handler
