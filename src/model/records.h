#pragma once
// Every stored record, and the order in which the migration brings their tables up to date
// (APIConfig before ApiConfig: the second adds its two columns to the shared table).
#include <tuple>

#include "model/access_log.h"
#include "model/api_config.h"
#include "model/download.h"
#include "model/download_client.h"
#include "model/emby_device.h"
#include "model/library.h"
#include "model/media.h"
#include "model/media_probe.h"
#include "model/notify_channel.h"
#include "model/permission.h"
#include "model/playback.h"
#include "model/refresh_token.h"
#include "model/series.h"
#include "model/setting.h"
#include "model/site.h"
#include "model/user.h"

namespace corvanta::model {

using MigrationOrder = std::tuple<User, Library, Series, Media, PlaybackHistory, Favorite, Playlist, PlaylistItem,
                                  DownloadTask, Subscription, Setting, AccessLog, APIConfig, UserPermission,
                                  RefreshToken, ApiConfig, DownloadClient, NotifyChannel, Site, STRMRecord, MediaProbe,
                                  EmbyDevice>;

}  // namespace corvanta::model
