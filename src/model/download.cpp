/*
 * Describes download tasks and feed subscriptions, both with the Base columns and an index on the
 * owning user.
 */
#include "model/download.h"

namespace corvanta::model {

// The queued default becomes part of the column declaration through defaultSql(); the Status
// member itself starts out empty.
template <>
const Entity<DownloadTask>& describe<DownloadTask>() {
  // clang-format off
  static const Entity<DownloadTask> e = EntityBuilder<DownloadTask>("DownloadTask")
      .base()
      .field("UserID", &DownloadTask::UserID).index()
      .field("Source", &DownloadTask::Source).notNull()
      .field("URL", &DownloadTask::URL).notNull()
      .field("SavePath", &DownloadTask::SavePath)
      .field("Status", &DownloadTask::Status).defaults("queued")
      .field("Progress", &DownloadTask::Progress)
      .build();
  // clang-format on
  return e;
}

// optional() makes a zero LastRunAt NULL in the store, and omitEmpty() replaces the
// null-when-absent rule, so a subscription that has not run has no such key in its JSON.
template <>
const Entity<Subscription>& describe<Subscription>() {
  // clang-format off
  static const Entity<Subscription> e = EntityBuilder<Subscription>("Subscription")
      .base()
      .field("UserID", &Subscription::UserID).index()
      .field("Name", &Subscription::Name).notNull()
      .field("FeedURL", &Subscription::FeedURL).notNull()
      .field("Filter", &Subscription::Filter)
      .field("Enabled", &Subscription::Enabled).defaults(true)
      .field("LastRunAt", &Subscription::LastRunAt).optional().omitEmpty()
      .build();
  // clang-format on
  return e;
}

}  // namespace corvanta::model
