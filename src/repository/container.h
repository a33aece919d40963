#pragma once
// The repository Container: owns the one database handle and one repository per entity
// family, built once at start and shared by reference with the service container. The
// repositories are stateless, so the container may be used from any thread.
#include <memory>

#include "database/db.h"
#include "repository/access_log_repository.h"
#include "repository/api_config_repository.h"
#include "repository/download_client_repository.h"
#include "repository/download_repositories.h"
#include "repository/emby_device_repository.h"
#include "repository/library_repository.h"
#include "repository/media_probe_repository.h"
#include "repository/media_repository.h"
#include "repository/notify_channel_repository.h"
#include "repository/permission_repository.h"
#include "repository/playback_repositories.h"
#include "repository/refresh_token_repository.h"
#include "repository/schema_only_repositories.h"
#include "repository/setting_repository.h"
#include "repository/user_repository.h"

namespace corvanta::repository {

struct Container {
  explicit Container(std::shared_ptr<database::Db> db);

  std::shared_ptr<database::Db> DB;  // for the queries the repositories do not offer
  UserRepository User;
  LibraryRepository Library;
  MediaRepository Media;
  SeriesRepository Series;
  HistoryRepository History;
  FavoriteRepository Favorite;
  PlaylistRepository Playlist;
  DownloadRepository Download;
  SubscriptionRepository Subscription;
  SettingRepository Setting;
  AccessLogRepository Log;
  PermissionRepository Permission;
  RefreshTokenRepository RefreshToken;
  ApiConfigRepository ApiConfig;
  APIConfigRepository APIConfig;  // the admin key store's view of the same table
  DownloadClientRepository DownloadClient;
  NotifyChannelRepository NotifyChannel;
  SiteRepository Site;
  STRMRepository STRM;
  MediaProbeRepository MediaProbe;
  EmbyDeviceRepository EmbyDevice;
};

}  // namespace corvanta::repository
