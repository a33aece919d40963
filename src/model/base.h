#pragma once
// Base: the identifier and the three times that sixteen records embed first. A record that
// embeds Base is soft-deleted: DeletedAt set means it is in the recycle bin. Plain data.
#include <string>

#include "platform/time.h"

namespace corvanta::model {

struct Base {
  std::string ID;  // 36-character UUID v4 text, made on insert when empty
  Time CreatedAt;
  Time UpdatedAt;
  Time DeletedAt;  // zero while live
};

}  // namespace corvanta::model
