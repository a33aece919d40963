/*
 * Builds all repositories over one shared database handle.
 */
#include "repository/container.h"

namespace corvanta::repository {

// The repositories copy the member DB, not the moved-from parameter, so DB must stay declared
// before them in the struct.
Container::Container(std::shared_ptr<database::Db> db)
    : DB(std::move(db)),
      User(DB),
      Library(DB),
      Media(DB),
      Series(DB),
      History(DB),
      Favorite(DB),
      Playlist(DB),
      Download(DB),
      Subscription(DB),
      Setting(DB),
      Log(DB),
      Permission(DB),
      RefreshToken(DB),
      ApiConfig(DB),
      APIConfig(DB),
      DownloadClient(DB),
      NotifyChannel(DB),
      Site(DB),
      STRM(DB),
      MediaProbe(DB),
      EmbyDevice(DB) {}

}  // namespace corvanta::repository
