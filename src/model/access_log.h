#pragma once
// AccessLog: one audit entry (who did what to which target, from where). Plain data.
#include <string>

#include "model/base.h"
#include "model/entity.h"

namespace corvanta::model {

struct AccessLog : Base {
  std::string UserID;
  std::string Action;
  std::string Target;
  std::string IP;
  std::string Detail;
};

template <>
const Entity<AccessLog>& describe<AccessLog>();

}  // namespace corvanta::model
