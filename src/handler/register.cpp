#include "handler/register.h"

#include <memory>

#include "config/config.h"
#include "handler/admin.h"
#include "handler/admin_api_configs.h"
#include "handler/ai.h"
#include "handler/api_config_handler.h"
#include "handler/admin_scheduler.h"
#include "handler/auth.h"
#include "handler/dlna.h"
#include "handler/emby.h"
#include "handler/emby_devices.h"
#include "handler/download_client_handler.h"
#include "handler/downloads.h"
#include "handler/events.h"
#include "handler/media.h"
#include "handler/notify_handler.h"
#include "handler/operations.h"
#include "handler/metadata.h"
#include "handler/permission_handler.h"
#include "handler/play_urls.h"
#include "handler/playback.h"
#include "handler/refresh_handler.h"
#include "handler/scheduler_handler.h"
#include "handler/streaming.h"
#include "handler/subscriptions.h"
#include "handler/subtitle.h"
#include "middleware/auth.h"
#include "middleware/body_limit.h"
#include "middleware/emby_auth.h"
#include "middleware/permission.h"
#include "server/health.h"
#include "repository/container.h"
#include "service/container.h"

namespace corvanta::handler {

namespace {

constexpr size_t kAuthBodyLimit = 16 << 10;

// A route handler calling a method of a handler object that the router keeps alive.
template <class H>
http::HandlerFunc on(std::shared_ptr<H> h, void (H::*method)(http::Ctx&) const) {
  return [h = std::move(h), method](http::Ctx& c) { ((*h).*method)(c); };
}

}  // namespace

void Register(http::Router& router, const config::Config& cfg, log::Logger& log, service::Container& svc) {
  const std::string& secret = cfg.Secrets.JWTSecret;
  auto permissions = std::make_shared<PermissionHandler>(NewPermissionHandler(svc, log));
  auto refresh = std::make_shared<RefreshHandler>(NewRefreshHandler(svc, log));
  auto scheduler = std::make_shared<SchedulerHandler>(NewSchedulerHandler(svc, log));
  auto notify = std::make_shared<NotifyHandler>(NewNotifyHandler(svc, log));
  auto apiConfigs = std::make_shared<ApiConfigHandler>(NewApiConfigHandler(svc, log));
  auto downloadClients = std::make_shared<DownloadClientHandler>(NewDownloadClientHandler(svc, log));
  auto admin = middleware::AdminRequired;
  auto flag = [&](std::string name) {
    return middleware::RequirePermission(svc.Permission, log, std::move(name));
  };

  // 1. Open shell endpoints.
  auto api = router.group("/api");
  api.quick().GET("/health", {server::healthCheck});
  api.quick().GET("/version", {server::versionInfo});

  // 2. Signing in, no guard; anyone may call these, so their bodies stay small.
  auto auth = api.group("/auth", {middleware::BodyLimit(kAuthBodyLimit)});
  auth.POST("/login", {loginHandler(svc)});
  auth.POST("/register", {registerHandler(svc)});
  auth.POST("/refresh", {on(refresh, &RefreshHandler::RefreshToken)});

  // 3. Signed in; admin routes add AdminRequired, flag routes RequirePermission, in front of
  // their handler: signed.POST("/libraries", {admin(), createLibraryHandler(svc)}),
  // signed.GET("/history", {flag("can_view_history"), recentHistoryHandler(svc)}).
  auto signedIn = api.group("/", {middleware::AuthRequired(secret)});
  // The routes that play one record (its ID is ":id") also take a playback token of that record.
  auto playing = api.group("/", {middleware::PlayAuthRequired(secret)});
  auto meAnswers = newMeAnswers();
  signedIn.quick(meAnswerReady(meAnswers, *svc.Repo.DB)).GET("/me", {meHandler(svc, meAnswers)});
  signedIn.PATCH("/me", {updateProfileHandler(svc)});
  signedIn.POST("/me/password", {changePasswordHandler(svc)});
  signedIn.POST("/me/logout", {on(refresh, &RefreshHandler::Logout)});
  signedIn.GET("/auth/permissions", {on(permissions, &PermissionHandler::GetMyPermissions)});
  signedIn.GET("/libraries", {listLibrariesHandler(svc)});
  signedIn.POST("/libraries", {admin(), createLibraryHandler(svc)});
  signedIn.DELETE("/libraries/:id", {admin(), deleteLibraryHandler(svc)});
  signedIn.POST("/libraries/:id/scan", {admin(), scanLibraryHandler(svc)});
  signedIn.POST("/libraries/:id/scrape", {admin(), scrapeLibraryHandler(svc)});
  signedIn.GET("/libraries/:id/media", {listMediaHandler(svc)});
  signedIn.GET("/libraries/:id/seasons", {listSeasonsHandler(svc)});
  signedIn.GET("/media/:id", {getMediaHandler(svc)});
  signedIn.GET("/media/:id/play-urls", {flag("can_play_media"), playURLsHandler(svc)});
  signedIn.GET("/media", {searchMediaHandler(svc)});
  signedIn.POST("/media/:id/scrape", {admin(), scrapeOneHandler(svc)});
  signedIn.POST("/media/:id/probe", {admin(), reprobeHandler(svc)});
  signedIn.DELETE("/media/:id", {admin(), deleteMediaHandler(svc)});
  signedIn.POST("/media/:id/restore", {admin(), restoreMediaHandler(svc)});
  signedIn.DELETE("/media/:id/purge", {admin(), purgeMediaHandler(svc)});
  signedIn.GET("/media/:id/subtitles", {listSubtitlesHandler(svc)});
  playing.GET("/subtitles/:id", {flag("can_play_media"), serveSubtitleHandler(svc)});
  signedIn.POST("/media/:id/nfo", {admin(), exportNFOHandler(svc)});
  signedIn.POST("/libraries/:id/nfo", {admin(), exportLibraryNFOHandler(svc)});
  playing.GET("/stream/:id", {flag("can_play_media"), streamHandler(svc.Stream)});
  playing.GET("/hls/:id/index.m3u8", {flag("can_play_media"), hlsPlaylistHandler(svc.Stream, svc.Token)});
  playing.GET("/hls/:id/:seg", {flag("can_play_media"), hlsSegmentHandler(svc.Stream)});
  signedIn.DELETE("/hls/:id", {stopTranscodeHandler(svc.Transcoder)});
  signedIn.quick(imageCachedTest(svc)).GET("/img", {imageProxyHandler(svc)});
  signedIn.GET("/history", {flag("can_view_history"), recentHistoryHandler(svc)});
  signedIn.POST("/history", {recordProgressHandler(svc)});
  signedIn.GET("/favourites", {flag("can_favorite"), listFavouritesHandler(svc)});
  signedIn.POST("/favourites/:id", {flag("can_favorite"), toggleFavouriteHandler(svc)});
  signedIn.GET("/playlists", {listPlaylistsHandler(svc)});
  signedIn.POST("/playlists", {createPlaylistHandler(svc)});
  signedIn.GET("/playlists/:id", {getPlaylistHandler(svc)});
  signedIn.POST("/playlists/:id/items", {addPlaylistItemHandler(svc)});
  signedIn.DELETE("/playlists/:id/items/:media_id", {removePlaylistItemHandler(svc)});
  signedIn.DELETE("/playlists/:id", {deletePlaylistHandler(svc)});
  signedIn.GET("/downloads", {flag("can_manage_downloads"), listDownloadsHandler(svc)});
  signedIn.POST("/downloads", {flag("can_manage_downloads"), addDownloadHandler(svc)});
  signedIn.DELETE("/downloads/:hash", {admin(), deleteDownloadHandler(svc)});
  signedIn.POST("/downloads/reload", {admin(), reloadDownloadConfigHandler(svc)});
  signedIn.GET("/subscriptions", {flag("can_manage_subscriptions"), listSubscriptionsHandler(svc)});
  signedIn.POST("/subscriptions", {flag("can_manage_subscriptions"), createSubscriptionHandler(svc)});
  signedIn.DELETE("/subscriptions/:id", {flag("can_manage_subscriptions"), deleteSubscriptionHandler(svc)});
  signedIn.POST("/subscriptions/:id/run", {flag("can_manage_subscriptions"), runSubscriptionHandler(svc)});
  signedIn.GET("/stats", {flag("can_view_dashboard"), statsHandler(svc)});
  signedIn.GET("/tasks", {tasksHandler(svc.Transcoder, &svc.Downloads)});
  signedIn.GET("/discover/trending", {flag("can_view_discover"), trendingHandler(svc)});
  signedIn.GET("/discover/popular", {flag("can_view_discover"), popularHandler(svc)});
  signedIn.GET("/ai/status", {aiStatusHandler(svc)});
  signedIn.POST("/ai/search", {flag("can_use_ai"), smartSearchHandler(svc)});
  signedIn.GET("/ai/recommend", {flag("can_use_ai"), aiRecommendHandler(svc)});
  signedIn.GET("/files", {flag("can_manage_files"), browseFilesHandler(svc)});
  signedIn.GET("/storage", {storageHandler(svc)});
  signedIn.GET("/dlna/devices", {flag("can_cast"), dlnaListHandler(svc)});
  signedIn.POST("/dlna/cast", {flag("can_cast"), dlnaCastHandler(svc)});
  signedIn.PUT("/media/:id/strm", {admin(), setSTRMHandler(svc)});
  signedIn.DELETE("/media/:id/strm", {admin(), clearSTRMHandler(svc)});
  signedIn.POST("/strm/import", {admin(), importSTRMHandler(svc)});
  signedIn.POST("/duplicates/scan", {admin(), detectDuplicatesHandler(svc)});
  signedIn.POST("/duplicates/unmark", {admin(), unmarkDuplicatesHandler(svc)});
  signedIn.GET("/recycle", {admin(), listRecycleHandler(svc)});
  signedIn.GET("/ws", {wsHandler(svc)});
  signedIn.GET("/events", {sseHandler(svc)});
  signedIn.GET("/download-clients", {flag("can_manage_downloads"), on(downloadClients, &DownloadClientHandler::List)});
  signedIn.POST("/download-clients", {admin(), on(downloadClients, &DownloadClientHandler::Create)});
  signedIn.GET("/download-clients/:id",
               {flag("can_manage_downloads"), on(downloadClients, &DownloadClientHandler::Get)});
  signedIn.PUT("/download-clients/:id", {admin(), on(downloadClients, &DownloadClientHandler::Update)});
  signedIn.DELETE("/download-clients/:id", {admin(), on(downloadClients, &DownloadClientHandler::Delete)});
  signedIn.POST("/download-clients/:id/test", {admin(), on(downloadClients, &DownloadClientHandler::Test)});
  signedIn.GET("/notify-channels", {on(notify, &NotifyHandler::List)});
  signedIn.GET("/notify-channels/types", {on(notify, &NotifyHandler::GetTypes)});
  signedIn.POST("/notify-channels", {admin(), on(notify, &NotifyHandler::Create)});
  signedIn.GET("/notify-channels/:id", {on(notify, &NotifyHandler::Get)});
  signedIn.PUT("/notify-channels/:id", {admin(), on(notify, &NotifyHandler::Update)});
  signedIn.DELETE("/notify-channels/:id", {admin(), on(notify, &NotifyHandler::Delete)});
  signedIn.POST("/notify-channels/:id/test", {admin(), on(notify, &NotifyHandler::Test)});
  signedIn.GET("/scheduler/tasks", {on(scheduler, &SchedulerHandler::ListTasks)});
  signedIn.POST("/scheduler/tasks/:id/run", {admin(), on(scheduler, &SchedulerHandler::RunTask)});
  signedIn.GET("/scheduler/status", {on(scheduler, &SchedulerHandler::GetStatus)});

  // 4. Administrators.
  auto adminGroup = api.group("/admin", {middleware::AuthRequired(secret), admin()});
  adminGroup.GET("/users", {listUsersHandler(svc)});
  adminGroup.PATCH("/users/:id/role", {adminUpdateRoleHandler(svc)});
  adminGroup.DELETE("/users/:id", {deleteUserHandler(svc)});
  adminGroup.GET("/users/:id/emby-devices", {listEmbyDevicesHandler(svc)});
  adminGroup.DELETE("/users/:id/emby-devices/:device_id", {revokeEmbyDeviceHandler(svc)});
  adminGroup.GET("/settings", {listSettingsHandler(svc)});
  adminGroup.PUT("/settings", {updateSettingHandler(svc)});
  adminGroup.GET("/logs", {recentLogsHandler(svc)});
  adminGroup.GET("/backups", {listBackupsHandler(svc)});
  adminGroup.POST("/backups", {createBackupHandler(svc)});
  adminGroup.DELETE("/backups", {deleteBackupHandler(svc)});
  adminGroup.POST("/backups/restore", {restoreBackupHandler(svc)});
  adminGroup.POST("/notify/test", {notifyTestHandler(svc)});
  adminGroup.POST("/media/:id/organize", {organizeMediaHandler(svc)});
  adminGroup.POST("/libraries/:id/organize", {organizeLibraryHandler(svc)});
  adminGroup.GET("/api-configs", {listAPIConfigsHandler(svc)});
  adminGroup.GET("/api-configs/:provider", {getAPIConfigHandler(svc)});
  adminGroup.PUT("/api-configs/:provider", {updateAPIConfigHandler(svc)});
  adminGroup.DELETE("/api-configs/:provider", {deleteAPIConfigHandler(svc)});
  adminGroup.GET("/scheduler", {schedulerStatusHandler(svc)});
  adminGroup.POST("/scheduler/:name/run", {schedulerRunHandler(svc)});
  adminGroup.GET("/users/:id/permissions", {on(permissions, &PermissionHandler::GetUserPermissions)});
  adminGroup.PUT("/users/:id/permissions", {on(permissions, &PermissionHandler::UpdateUserPermissions)});
  adminGroup.POST("/users/:id/permissions/reset", {on(permissions, &PermissionHandler::ResetUserPermissions)});

  // 5. Provider API configuration, administrators only; the list is the group path itself.
  auto apiConfig = api.group("/api-config", {middleware::AuthRequired(secret), admin()});
  apiConfig.GET("", {on(apiConfigs, &ApiConfigHandler::ListApiConfigs)});
  apiConfig.GET("/providers/list", {on(apiConfigs, &ApiConfigHandler::ListProviders)});
  apiConfig.GET("/:provider", {on(apiConfigs, &ApiConfigHandler::GetApiConfig)});
  apiConfig.GET("/:provider/effective", {on(apiConfigs, &ApiConfigHandler::GetEffectiveConfig)});
  apiConfig.POST("/:provider", {on(apiConfigs, &ApiConfigHandler::UpsertApiConfig)});
  apiConfig.DELETE("/:provider", {on(apiConfigs, &ApiConfigHandler::DeleteApiConfig)});
  apiConfig.POST("/:provider/test", {on(apiConfigs, &ApiConfigHandler::TestApiConfig)});

  // 6. Emby client surface: the calls Emby apps make to sign in, browse and play. Clients vary
  // the letter case of paths and query names.
  router.foldCase("/emby");
  auto embyOpen = router.group("/emby", {middleware::BodyLimit(kAuthBodyLimit)});
  embyOpen.GET("/System/Info/Public", {embyPublicSystemInfoHandler(svc)});
  embyOpen.POST("/Users/AuthenticateByName", {embyAuthenticateByNameHandler(svc)});
  auto emby = router.group("/emby", {middleware::EmbyAuthRequired(secret, svc.Emby)});
  emby.POST("/Sessions/Logout", {embyLogoutHandler(svc)});
  emby.GET("/System/Info", {embySystemInfoHandler(svc)});
  emby.GET("/Users", {embyListUsersHandler(svc)});
  emby.GET("/Users/:userId/Views", {embyViewsHandler(svc)});
  emby.GET("/UserViews", {embyViewsHandler(svc)});
  emby.GET("/Users/:userId/Items", {embyItemsHandler(svc)});
  emby.GET("/Items", {embyItemsHandler(svc)});
  emby.GET("/Users/:userId/Items/:id", {embyItemHandler(svc)});
  emby.GET("/Items/:id", {embyItemHandler(svc)});
  emby.GET("/Items/:id/Images/:type", {embyImageHandler(svc)});
  emby.GET("/Items/:id/PlaybackInfo", {embyPlaybackInfoHandler(svc)});
  emby.POST("/Items/:id/PlaybackInfo", {embyPlaybackInfoHandler(svc)});
  emby.GET("/Videos/:id/stream", {flag("can_play_media"), streamHandler(svc.Stream)});
  emby.GET("/Videos/:id/:file", {flag("can_play_media"), embyStreamFileHandler(streamHandler(svc.Stream))});
  emby.POST("/Sessions/Playing", {embyPlayingHandler(svc)});
  emby.POST("/Sessions/Playing/Progress", {embyPlayingHandler(svc)});
  emby.POST("/Sessions/Playing/Stopped", {embyPlayingHandler(svc)});
  emby.POST("/Sessions/Capabilities/Full", {embyAcceptHandler()});
  emby.POST("/Users/:userId/FavoriteItems/:id", {flag("can_favorite"), embyFavouriteHandler(svc, true)});
  emby.DELETE("/Users/:userId/FavoriteItems/:id", {flag("can_favorite"), embyFavouriteHandler(svc, false)});
  emby.POST("/UserFavoriteItems/:id", {flag("can_favorite"), embyFavouriteHandler(svc, true)});
  emby.DELETE("/UserFavoriteItems/:id", {flag("can_favorite"), embyFavouriteHandler(svc, false)});
  // The transcoder's HLS; segment URIs carry a playback token, never the device token.
  auto embyPlaying = router.group("/emby", {middleware::EmbyPlayAuthRequired(secret, svc.Emby)});
  embyPlaying.GET("/Videos/:id/hls/index.m3u8", {flag("can_play_media"), hlsPlaylistHandler(svc.Stream, svc.Token)});
  embyPlaying.GET("/Videos/:id/hls/:seg", {flag("can_play_media"), hlsSegmentHandler(svc.Stream)});
}

}  // namespace corvanta::handler
