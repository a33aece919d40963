/*
 * Describes the settings table; Key is the primary key, so a key has one row and a change updates
 * it.
 */
#include "model/setting.h"

namespace corvanta::model {

template <>
const Entity<Setting>& describe<Setting>() {
  // clang-format off
  static const Entity<Setting> e = EntityBuilder<Setting>("Setting")
      .field("Key", &Setting::Key).primaryKey()
      .field("Value", &Setting::Value)
      .field("UpdatedAt", &Setting::UpdatedAt)
      .build();
  // clang-format on
  return e;
}

}  // namespace corvanta::model
