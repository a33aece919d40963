/*
 * Describes the audit record for the store and the JSON writer, built once on first use; Action is
 * the one column declared NOT NULL, and UserID has its own index.
 */
#include "model/access_log.h"

namespace corvanta::model {

template <>
const Entity<AccessLog>& describe<AccessLog>() {
  // clang-format off
  static const Entity<AccessLog> e = EntityBuilder<AccessLog>("AccessLog")
      .base()
      .field("UserID", &AccessLog::UserID).index()
      .field("Action", &AccessLog::Action).notNull()
      .field("Target", &AccessLog::Target)
      .field("IP", &AccessLog::IP)
      .field("Detail", &AccessLog::Detail)
      .build();
  // clang-format on
  return e;
}

}  // namespace corvanta::model
