#pragma once
// Setting: one runtime-editable key/value pair; no soft deletion. Plain data.
#include <string>

#include "model/entity.h"

namespace corvanta::model {

struct Setting {
  std::string Key;
  std::string Value;
  Time UpdatedAt;
};

template <>
const Entity<Setting>& describe<Setting>();

}  // namespace corvanta::model
