#pragma once
// Library: a registered media folder of type "movie", "tv" or "anime". Plain data.
#include <string>

#include "model/base.h"
#include "model/entity.h"

namespace corvanta::model {

struct Library : Base {
  std::string Name;
  std::string Path;
  std::string Type;
  bool Enabled = false;
};

template <>
const Entity<Library>& describe<Library>();

}  // namespace corvanta::model
