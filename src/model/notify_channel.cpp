/*
 * Describes the notification channel table, building the description once on first use.
 */
#include "model/notify_channel.h"

namespace corvanta::model {

// Config is still a column of the table; never() takes it out of the JSON form, so a channel
// rebuilt from its JSON would lack it.
template <>
const Entity<NotifyChannel>& describe<NotifyChannel>() {
  // clang-format off
  static const Entity<NotifyChannel> e = EntityBuilder<NotifyChannel>("NotifyChannel")
      .base()
      .field("Name", &NotifyChannel::Name).notNull()
      .field("Type", &NotifyChannel::Type).notNull()
      .field("Enabled", &NotifyChannel::Enabled).defaults(true)
      .field("Config", &NotifyChannel::Config).never()
      .field("Events", &NotifyChannel::Events)
      .build();
  // clang-format on
  return e;
}

}  // namespace corvanta::model
