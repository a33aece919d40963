/*
 * Builds the route table of the HTTP server. It first creates the handler objects and two guard
 * helpers, then opens groups that differ in path prefix and guards, and hangs each route on the
 * group whose guards it needs. A request passes its group's guards, then the route's own list from
 * left to right, and the bound handler comes last. Which group a route is added to therefore
 * decides who may call it, even where two groups share a prefix.
 */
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
#include "handler/route.h"
#include "handler/scheduler_handler.h"
#include "handler/streaming.h"
#include "handler/subscriptions.h"
#include "handler/subtitle.h"
#include "middleware/auth.h"
#include "middleware/body_limit.h"
#include "middleware/emby_auth.h"
#include "middleware/permission.h"
#include "repository/container.h"
#include "server/health.h"
#include "service/container.h"

namespace corvanta::handler {

namespace {

// 16 << 10 is 16384 bytes, or 16 KiB. The limit serves both groups that take sign-in bodies,
// "/api/auth" and the open part of "/emby".
constexpr size_t kAuthBodyLimit = 16 << 10;

}  // namespace

void Register(http::Router& router, const config::Config& cfg, log::Logger& log, service::Container& svc) {
  // The same secret goes to all six token guards below, so the groups agree on which tokens they
  // can verify.
  const std::string& secret = cfg.Secrets.JWTSecret;
  // The handler objects are shared pointers because several routes bind the same one and these
  // local variables end with this function. PermissionHandler and RefreshHandler keep only
  // references to their service and the logger, so both must outlive the routes.
  auto permissions = std::make_shared<PermissionHandler>(NewPermissionHandler(svc.Permission, log));
  auto refresh = std::make_shared<RefreshHandler>(NewRefreshHandler(svc.Token, log));
  auto scheduler = std::make_shared<SchedulerHandler>(NewSchedulerHandler(svc.Scheduler, log));
  auto notify = std::make_shared<NotifyHandler>(NewNotifyHandler(svc.Notify, log));
  auto apiConfigs = std::make_shared<ApiConfigHandler>(NewApiConfigHandler(svc.ApiConfig, log));
  // Besides its service and the logger this one takes the container's stop context, which the
  // other five handler objects do not.
  auto downloadClients =
      std::make_shared<DownloadClientHandler>(NewDownloadClientHandler(svc.DownloadMgr, svc.stopContext(), log));
  // This stores the function, not a guard: each admin() below makes the guard for one list, so the
  // parentheses matter.
  auto admin = middleware::AdminRequired;
  // Makes the guard for one named flag. The lambda captures by reference, so it may be used only
  // while this function runs.
  auto flag = [&](std::string name) {
    return middleware::RequirePermission(svc.Permission, log, std::move(name));
  };

  // 1. Open shell endpoints.
  auto api = router.group("/api");
  // Both routes hang directly on the "/api" group, which has no guard, so they answer callers who
  // hold no token.
  api.quick().GET("/health", {server::healthCheck});
  api.quick().GET("/version", {server::versionInfo});

  // 2. Signing in, no guard; anyone may call these, so their bodies stay small.
  auto auth = api.group("/auth", {middleware::BodyLimit(kAuthBodyLimit)});
  // Login is bound with the throttle and the audit service as well; the other two routes of this
  // group do without them.
  auth.POST("/login", {route(loginHandler, svc.Auth, svc.Throttle, svc.Audit)});
  auth.POST("/register", {route(registerHandler, svc.Auth)});
  // This belongs in the unguarded group: the handler takes its refresh token from the body, so it
  // must be reachable after the access token has run out.
  auth.POST("/refresh", {route(&RefreshHandler::RefreshToken, refresh)});

  // 3. Signed in; admin routes add AdminRequired, flag routes RequirePermission, in front of
  // their handler, which route binds to the services it takes:
  // signed.POST("/libraries", {admin(), route(createLibraryHandler, svc.Media, svc.Watcher, svc.Audit)}),
  // signed.GET("/history", {flag("can_view_history"), route(recentHistoryHandler, svc.Playback)}).
  auto signedIn = api.group("/", {middleware::AuthRequired(secret)});
  // The routes that play one record (its ID is ":id") also take a playback token of that record.
  auto playing = api.group("/", {middleware::PlayAuthRequired(secret)});
  // One object goes both to meAnswerReady and to the handler, so they look at the same answers; a
  // second newMeAnswers() call would split them.
  auto meAnswers = newMeAnswers();
  signedIn.quick(meAnswerReady(meAnswers, *svc.Repo.DB))
      .GET("/me", {route(meHandler, svc.Profile, *svc.Repo.DB, meAnswers)});
  signedIn.PATCH("/me", {route(updateProfileHandler, svc.Profile)});
  signedIn.POST("/me/password", {route(changePasswordHandler, svc.Auth)});
  // Logout needs the user ID from the request context, so it sits behind the sign-in guard and not
  // beside "/auth/refresh".
  signedIn.POST("/me/logout", {route(&RefreshHandler::Logout, refresh)});
  // The path lies under "/api/auth", yet the route is added to this group, so it gets the sign-in
  // guard and not the small body limit of the auth group.
  signedIn.GET("/auth/permissions", {route(&PermissionHandler::GetMyPermissions, permissions)});
  signedIn.GET("/libraries", {route(listLibrariesHandler, svc.Media)});
  // Listing libraries takes a sign-in only, while this route and the next three, which change or
  // process a library, add the administrator guard.
  signedIn.POST("/libraries", {admin(), route(createLibraryHandler, svc.Media, svc.Watcher, svc.Audit)});
  signedIn.DELETE("/libraries/:id", {admin(), route(deleteLibraryHandler, svc.Media, svc.Watcher, svc.Audit)});
  signedIn.POST("/libraries/:id/scan", {admin(), route(scanLibraryHandler, svc.Scan)});
  signedIn.POST("/libraries/:id/scrape", {admin(), route(scrapeLibraryHandler, svc.TMDb, svc.Scraper)});
  // newAnswerCache() is called afresh for each of the four routes that use it, so the library
  // list, the seasons, the single record and the search do not share entries.
  signedIn.GET("/libraries/:id/media", {route(listMediaHandler, svc.Media, *svc.Repo.DB, newAnswerCache())});
  signedIn.GET("/libraries/:id/seasons", {route(listSeasonsHandler, svc.Media, *svc.Repo.DB, newAnswerCache())});
  signedIn.GET("/media/:id", {route(getMediaHandler, svc.Media, *svc.Repo.DB, newAnswerCache())});
  // Asking for play URLs needs a full sign-in. Were this on the playing group, a playback token
  // could be used to obtain the next one.
  signedIn.GET("/media/:id/play-urls",
               {flag("can_play_media"), route(playURLsHandler, svc.Cfg, svc.Media, svc.Subtitle, svc.Token)});
  signedIn.GET("/media", {route(searchMediaHandler, svc.Media, *svc.Repo.DB, newAnswerCache())});
  signedIn.POST("/media/:id/scrape", {admin(), route(scrapeOneHandler, svc.Media, svc.TMDb, svc.Scraper)});
  signedIn.POST("/media/:id/probe", {admin(), route(reprobeHandler, svc.Media, svc.MediaProber)});
  signedIn.DELETE("/media/:id", {admin(), route(deleteMediaHandler, svc.Media)});
  signedIn.POST("/media/:id/restore", {admin(), route(restoreMediaHandler, svc.Media)});
  signedIn.DELETE("/media/:id/purge", {admin(), route(purgeMediaHandler, svc.Media)});
  signedIn.GET("/media/:id/subtitles", {route(listSubtitlesHandler, svc.Subtitle)});
  // The ":id" is the media record's, as playURLsHandler builds the link, and the track is named by
  // the "path" query. The parameter must keep the name "id", since the group's guard matches the
  // token against it.
  playing.GET("/subtitles/:id", {flag("can_play_media"), route(serveSubtitleHandler, svc.Subtitle)});
  signedIn.POST("/media/:id/nfo", {admin(), route(exportNFOHandler, svc.NFO)});
  signedIn.POST("/libraries/:id/nfo", {admin(), route(exportLibraryNFOHandler, svc.NFO)});
  playing.GET("/stream/:id", {flag("can_play_media"), route(streamHandler, svc.Stream)});
  // "/hls/7/index.m3u8" also fits the ":seg" pattern of the next route, so the fixed path has to
  // win for the playlist to be served. Only the playlist handler is given the token service.
  playing.GET("/hls/:id/index.m3u8", {flag("can_play_media"), route(hlsPlaylistHandler, svc.Stream, svc.Token)});
  playing.GET("/hls/:id/:seg", {flag("can_play_media"), route(hlsSegmentHandler, svc.Stream)});
  // Stopping a transcode is on the signed-in group, so a playback token alone is not enough for
  // it.
  signedIn.DELETE("/hls/:id", {route(stopTranscodeHandler, svc.Transcoder)});
  // The test and the handler must be given the same image proxy, or the test would speak for a
  // different cache.
  signedIn.quick(imageCachedTest(svc.ImageProxy)).GET("/img", {route(imageProxyHandler, svc.ImageProxy)});
  // The flag covers looking at the history only. The next route records progress without it, so a
  // user who may not view the history still has positions saved.
  signedIn.GET("/history", {flag("can_view_history"), route(recentHistoryHandler, svc.Playback)});
  signedIn.POST("/history", {route(recordProgressHandler, svc.Playback)});
  signedIn.GET("/favourites", {flag("can_favorite"), route(listFavouritesHandler, svc.Playback)});
  signedIn.POST("/favourites/:id", {flag("can_favorite"), route(toggleFavouriteHandler, svc.Playback)});
  // Playlist routes carry no flag. Access to a single playlist is decided inside the handlers, by
  // mayRead for reading and mayChange for altering, because it depends on the loaded record.
  signedIn.GET("/playlists", {route(listPlaylistsHandler, svc.Playback)});
  signedIn.POST("/playlists", {route(createPlaylistHandler, svc.Playback)});
  signedIn.GET("/playlists/:id", {route(getPlaylistHandler, svc.Playback)});
  signedIn.POST("/playlists/:id/items", {route(addPlaylistItemHandler, svc.Playback)});
  // Both parameter names are read as strings by removePlaylistItemHandler, "id" for the playlist
  // and "media_id" for the entry, so a rename has to be made in both places.
  signedIn.DELETE("/playlists/:id/items/:media_id", {route(removePlaylistItemHandler, svc.Playback)});
  signedIn.DELETE("/playlists/:id", {route(deletePlaylistHandler, svc.Playback)});
  signedIn.GET("/downloads", {flag("can_manage_downloads"), route(listDownloadsHandler, svc.Downloads)});
  signedIn.POST("/downloads", {flag("can_manage_downloads"), route(addDownloadHandler, svc.Downloads, svc.Audit)});
  // The flag can_manage_downloads lets a user list and add downloads; deleting one or reloading
  // the configuration takes an administrator.
  signedIn.DELETE("/downloads/:hash", {admin(), route(deleteDownloadHandler, svc.Downloads)});
  signedIn.POST("/downloads/reload", {admin(), route(reloadDownloadConfigHandler, svc.Downloads)});
  // Unlike downloads, subscriptions use one flag for all four routes, deleting and running
  // included.
  signedIn.GET("/subscriptions", {flag("can_manage_subscriptions"), route(listSubscriptionsHandler, svc.Subscription)});
  signedIn.POST("/subscriptions",
                {flag("can_manage_subscriptions"), route(createSubscriptionHandler, svc.Subscription)});
  signedIn.DELETE("/subscriptions/:id",
                  {flag("can_manage_subscriptions"), route(deleteSubscriptionHandler, svc.Subscription)});
  signedIn.POST("/subscriptions/:id/run",
                {flag("can_manage_subscriptions"), route(runSubscriptionHandler, svc.Subscription)});
  signedIn.GET("/stats", {flag("can_view_dashboard"), route(statsHandler, svc.Cfg, svc.Stats)});
  // The download service is passed by address here, while the other services in this table are
  // bound as objects.
  signedIn.GET("/tasks", {route(tasksHandler, svc.Transcoder, &svc.Downloads)});
  signedIn.GET("/discover/trending", {flag("can_view_discover"), route(trendingHandler, svc.Discover)});
  signedIn.GET("/discover/popular", {flag("can_view_discover"), route(popularHandler, svc.Discover)});
  // The status can be read by anyone signed in; the two routes that put the AI service to work ask
  // for can_use_ai.
  signedIn.GET("/ai/status", {route(aiStatusHandler, svc.Cfg, svc.AI)});
  signedIn.POST("/ai/search", {flag("can_use_ai"), route(smartSearchHandler, svc.Media, svc.AI)});
  signedIn.GET("/ai/recommend", {flag("can_use_ai"), route(aiRecommendHandler, svc.Playback, svc.AI)});
  signedIn.GET("/files", {flag("can_manage_files"), route(browseFilesHandler, svc.FileManager)});
  signedIn.GET("/storage", {route(storageHandler, svc.Storage)});
  signedIn.GET("/dlna/devices", {flag("can_cast"), route(dlnaListHandler, svc.DLNA)});
  signedIn.POST("/dlna/cast", {flag("can_cast"), route(dlnaCastHandler, svc.DLNA)});
  signedIn.PUT("/media/:id/strm", {admin(), route(setSTRMHandler, svc.Media)});
  signedIn.DELETE("/media/:id/strm", {admin(), route(clearSTRMHandler, svc.Media)});
  signedIn.POST("/strm/import", {admin(), route(importSTRMHandler, svc.Media)});
  signedIn.POST("/duplicates/scan", {admin(), route(detectDuplicatesHandler, svc.Duplicate)});
  signedIn.POST("/duplicates/unmark", {admin(), route(unmarkDuplicatesHandler, svc.Duplicate)});
  signedIn.GET("/recycle", {admin(), route(listRecycleHandler, svc.Media)});
  // A WebSocket begins as an ordinary GET, so the group's guard has checked the caller before the
  // handler takes over.
  signedIn.GET("/ws", {route(wsHandler, svc.WSHub)});
  signedIn.GET("/events", {route(sseHandler, svc.SSEHub)});
  // Reading download clients needs the flag, but creating, changing, deleting and testing them
  // needs an administrator.
  signedIn.GET("/download-clients",
               {flag("can_manage_downloads"), route(&DownloadClientHandler::List, downloadClients)});
  signedIn.POST("/download-clients", {admin(), route(&DownloadClientHandler::Create, downloadClients)});
  signedIn.GET("/download-clients/:id",
               {flag("can_manage_downloads"), route(&DownloadClientHandler::Get, downloadClients)});
  signedIn.PUT("/download-clients/:id", {admin(), route(&DownloadClientHandler::Update, downloadClients)});
  signedIn.DELETE("/download-clients/:id", {admin(), route(&DownloadClientHandler::Delete, downloadClients)});
  signedIn.POST("/download-clients/:id/test", {admin(), route(&DownloadClientHandler::Test, downloadClients)});
  signedIn.GET("/notify-channels", {route(&NotifyHandler::List, notify)});
  // "types" would also fit "/notify-channels/:id" below, so the fixed path has to win over the
  // parameter.
  signedIn.GET("/notify-channels/types", {route(&NotifyHandler::GetTypes, notify)});
  signedIn.POST("/notify-channels", {admin(), route(&NotifyHandler::Create, notify)});
  signedIn.GET("/notify-channels/:id", {route(&NotifyHandler::Get, notify)});
  signedIn.PUT("/notify-channels/:id", {admin(), route(&NotifyHandler::Update, notify)});
  signedIn.DELETE("/notify-channels/:id", {admin(), route(&NotifyHandler::Delete, notify)});
  signedIn.POST("/notify-channels/:id/test", {admin(), route(&NotifyHandler::Test, notify)});
  signedIn.GET("/scheduler/tasks", {route(&SchedulerHandler::ListTasks, scheduler)});
  signedIn.POST("/scheduler/tasks/:id/run", {admin(), route(&SchedulerHandler::RunTask, scheduler)});
  signedIn.GET("/scheduler/status", {route(&SchedulerHandler::GetStatus, scheduler)});

  // 4. Administrators.
  auto adminGroup = api.group("/admin", {middleware::AuthRequired(secret), admin()});
  adminGroup.GET("/users", {route(listUsersHandler, svc.Auth)});
  adminGroup.PATCH("/users/:id/role", {route(adminUpdateRoleHandler, svc.Profile)});
  adminGroup.DELETE("/users/:id", {route(deleteUserHandler, svc.Auth)});
  adminGroup.GET("/users/:id/emby-devices", {route(listEmbyDevicesHandler, svc.Emby)});
  adminGroup.DELETE("/users/:id/emby-devices/:device_id", {route(revokeEmbyDeviceHandler, svc.Emby)});
  adminGroup.GET("/settings", {route(listSettingsHandler, svc.Profile)});
  adminGroup.PUT("/settings", {route(updateSettingHandler, svc.Profile)});
  adminGroup.GET("/logs", {route(recentLogsHandler, svc.Audit)});
  adminGroup.GET("/backups", {route(listBackupsHandler, svc.Backup)});
  adminGroup.POST("/backups", {route(createBackupHandler, svc.Backup)});
  adminGroup.DELETE("/backups", {route(deleteBackupHandler, svc.Backup)});
  adminGroup.POST("/backups/restore", {route(restoreBackupHandler, svc.Backup)});
  adminGroup.POST("/notify/test", {route(notifyTestHandler, svc.Notifier)});
  adminGroup.POST("/media/:id/organize", {route(organizeMediaHandler, svc.Organizer)});
  adminGroup.POST("/libraries/:id/organize", {route(organizeLibraryHandler, svc.Organizer)});
  // These four routes use svc.APIConfig, a different member from the svc.ApiConfig behind
  // ApiConfigHandler. The names differ only in letter case, so check which one a new route needs.
  adminGroup.GET("/api-configs", {route(listAPIConfigsHandler, svc.APIConfig)});
  adminGroup.GET("/api-configs/:provider", {route(getAPIConfigHandler, svc.APIConfig)});
  adminGroup.PUT("/api-configs/:provider", {route(updateAPIConfigHandler, svc.APIConfig)});
  adminGroup.DELETE("/api-configs/:provider", {route(deleteAPIConfigHandler, svc.APIConfig)});
  // The same scheduler service also stands behind "/api/scheduler". These two routes use free
  // functions and address a task by ":name", where the others use SchedulerHandler and ":id".
  adminGroup.GET("/scheduler", {route(schedulerStatusHandler, svc.Scheduler)});
  adminGroup.POST("/scheduler/:name/run", {route(schedulerRunHandler, svc.Scheduler)});
  // Here ":id" names the user whose flags are meant, while GetMyPermissions on the same object
  // serves the caller's own from the signed-in group.
  adminGroup.GET("/users/:id/permissions", {route(&PermissionHandler::GetUserPermissions, permissions)});
  adminGroup.PUT("/users/:id/permissions", {route(&PermissionHandler::UpdateUserPermissions, permissions)});
  adminGroup.POST("/users/:id/permissions/reset", {route(&PermissionHandler::ResetUserPermissions, permissions)});

  // 5. Provider API configuration, administrators only; the list is the group path itself.
  auto apiConfig = api.group("/api-config", {middleware::AuthRequired(secret), admin()});
  apiConfig.GET("", {route(&ApiConfigHandler::ListApiConfigs, apiConfigs)});
  // The second segment keeps this apart from "/:provider", which a bare "/providers" would match,
  // and "list" keeps it apart from "/:provider/effective".
  apiConfig.GET("/providers/list", {route(&ApiConfigHandler::ListProviders, apiConfigs)});
  apiConfig.GET("/:provider", {route(&ApiConfigHandler::GetApiConfig, apiConfigs)});
  apiConfig.GET("/:provider/effective", {route(&ApiConfigHandler::GetEffectiveConfig, apiConfigs)});
  apiConfig.POST("/:provider", {route(&ApiConfigHandler::UpsertApiConfig, apiConfigs)});
  apiConfig.DELETE("/:provider", {route(&ApiConfigHandler::DeleteApiConfig, apiConfigs)});
  apiConfig.POST("/:provider/test", {route(&ApiConfigHandler::TestApiConfig, apiConfigs)});

  // 6. Emby client surface: the calls Emby apps make to sign in, browse and play. Clients vary
  // the letter case of paths and query names.
  router.foldCase("/emby");
  // Three groups share the "/emby" prefix and differ only in guards. This one holds what a client
  // calls before it has a token, hence the small body limit in place of a token check.
  auto embyOpen = router.group("/emby", {middleware::BodyLimit(kAuthBodyLimit)});
  embyOpen.GET("/System/Info/Public", {route(embyPublicSystemInfoHandler, svc.Emby)});
  embyOpen.POST("/Users/AuthenticateByName", {route(embyAuthenticateByNameHandler, svc.Throttle, svc.Emby)});
  auto emby = router.group("/emby", {middleware::EmbyAuthRequired(secret, svc.Emby)});
  emby.POST("/Sessions/Logout", {route(embyLogoutHandler, svc.Emby)});
  emby.GET("/System/Info", {route(embySystemInfoHandler, svc.Emby)});
  emby.GET("/Users", {route(embyListUsersHandler, svc.Emby)});
  // The same handler serves this path and "/UserViews", which has no ":userId", so it must cope
  // without that parameter. The two pairs of item routes below work the same way.
  emby.GET("/Users/:userId/Views", {route(embyViewsHandler, svc.Emby)});
  emby.GET("/UserViews", {route(embyViewsHandler, svc.Emby)});
  emby.GET("/Users/:userId/Items", {route(embyItemsHandler, svc.Emby)});
  emby.GET("/Items", {route(embyItemsHandler, svc.Emby)});
  emby.GET("/Users/:userId/Items/:id", {route(embyItemHandler, svc.Emby)});
  emby.GET("/Items/:id", {route(embyItemHandler, svc.Emby)});
  emby.GET("/Items/:id/Images/:type", {route(embyImageHandler, svc.ImageProxy, svc.Emby)});
  // PlaybackInfo is offered under both GET and POST with the same binding, so a change to one line
  // belongs in the other too.
  emby.GET("/Items/:id/PlaybackInfo", {route(embyPlaybackInfoHandler, svc.Emby, svc.Token)});
  emby.POST("/Items/:id/PlaybackInfo", {route(embyPlaybackInfoHandler, svc.Emby, svc.Token)});
  // This is the handler of "/api/stream/:id", reused here; the parameter is called "id" in both so
  // that it finds the record.
  emby.GET("/Videos/:id/stream", {flag("can_play_media"), route(streamHandler, svc.Stream)});
  // The inner route() builds a complete stream handler, which embyStreamFileHandler receives as
  // its argument. For "/Videos/7/stream.mkv" the name "stream.mkv" lands in ":file".
  emby.GET("/Videos/:id/:file",
           {flag("can_play_media"), route(embyStreamFileHandler, route(streamHandler, svc.Stream))});
  // Start, progress and stop reports share one handler and the same binding, so nothing bound here
  // tells it which of the three arrived.
  emby.POST("/Sessions/Playing", {route(embyPlayingHandler, svc.Emby)});
  emby.POST("/Sessions/Playing/Progress", {route(embyPlayingHandler, svc.Emby)});
  emby.POST("/Sessions/Playing/Stopped", {route(embyPlayingHandler, svc.Emby)});
  emby.POST("/Sessions/Capabilities/Full", {route(embyAcceptHandler)});
  // The last argument is the wanted state: POST binds true and DELETE false. Repeating a call thus
  // asks for the same state again, unlike the toggle at "/api/favourites/:id".
  emby.POST("/Users/:userId/FavoriteItems/:id", {flag("can_favorite"), route(embyFavouriteHandler, svc.Emby, true)});
  emby.DELETE("/Users/:userId/FavoriteItems/:id", {flag("can_favorite"), route(embyFavouriteHandler, svc.Emby, false)});
  emby.POST("/UserFavoriteItems/:id", {flag("can_favorite"), route(embyFavouriteHandler, svc.Emby, true)});
  emby.DELETE("/UserFavoriteItems/:id", {flag("can_favorite"), route(embyFavouriteHandler, svc.Emby, false)});
  // The transcoder's HLS; segment URIs carry a playback token, never the device token.
  auto embyPlaying = router.group("/emby", {middleware::EmbyPlayAuthRequired(secret, svc.Emby)});
  // With four segments this path cannot be caught by "/Videos/:id/:file", which has three and sits
  // behind the other guard.
  embyPlaying.GET("/Videos/:id/hls/index.m3u8",
                  {flag("can_play_media"), route(hlsPlaylistHandler, svc.Stream, svc.Token)});
  // The flag guard stands on the segments as well as on the playlist, so holding a segment URI
  // does not bypass it.
  embyPlaying.GET("/Videos/:id/hls/:seg", {flag("can_play_media"), route(hlsSegmentHandler, svc.Stream)});
}

}  // namespace corvanta::handler
