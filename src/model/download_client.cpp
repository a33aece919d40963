/*
 * Describes the download client record. Password and Extra carry never(), which keeps them out of
 * toJson while they remain ordinary columns; the two flags declare opposite column defaults, false
 * for IsDefault and true for Enabled.
 */
#include "model/download_client.h"

namespace corvanta::model {

template <>
const Entity<DownloadClient>& describe<DownloadClient>() {
  // clang-format off
  static const Entity<DownloadClient> e = EntityBuilder<DownloadClient>("DownloadClient")
      .base()
      .field("Name", &DownloadClient::Name).notNull()
      .field("Type", &DownloadClient::Type).notNull()
      .field("Host", &DownloadClient::Host).notNull()
      .field("Username", &DownloadClient::Username)
      .field("Password", &DownloadClient::Password).never()
      .field("IsDefault", &DownloadClient::IsDefault).defaults(false)
      .field("Enabled", &DownloadClient::Enabled).defaults(true)
      .field("Extra", &DownloadClient::Extra).never()
      .build();
  // clang-format on
  return e;
}

}  // namespace corvanta::model
