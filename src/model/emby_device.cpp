/*
 * Describes the device record, which lists its own ID and times instead of calling base() and so
 * is not soft-deleted. The unique index keeps two rows from sharing a token digest, and never()
 * holds the digest back from the JSON.
 */
#include "model/emby_device.h"

namespace corvanta::model {

template <>
const Entity<EmbyDevice>& describe<EmbyDevice>() {
  // clang-format off
  static const Entity<EmbyDevice> e = EntityBuilder<EmbyDevice>("EmbyDevice")
      .field("ID", &EmbyDevice::ID).primaryKey()
      .field("UserID", &EmbyDevice::UserID).notNull().index()
      .field("TokenHash", &EmbyDevice::TokenHash).notNull().uniqueIndex().never()
      .field("Client", &EmbyDevice::Client)
      .field("Device", &EmbyDevice::Device)
      .field("DeviceID", &EmbyDevice::DeviceID)
      .field("AppVersion", &EmbyDevice::AppVersion)
      .field("LastUsedAt", &EmbyDevice::LastUsedAt)
      .field("CreatedAt", &EmbyDevice::CreatedAt)
      .build();
  // clang-format on
  return e;
}

}  // namespace corvanta::model
