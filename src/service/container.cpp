#include "service/container.h"

#include "config/config.h"
#include "platform/log/logger.h"
#include "service/ai.h"
#include "service/api_config.h"
#include "service/api_config_svc.h"
#include "repository/container.h"
#include "service/audit.h"
#include "service/auth.h"
#include "service/backup.h"
#include "service/bangumi.h"
#include "service/crypto.h"
#include "service/discover.h"
#include "service/dlna.h"
#include "service/duplicate.h"
#include "service/emby_compat.h"
#include "service/fanart.h"
#include "service/download_manager_svc.h"
#include "service/downloads.h"
#include "service/ffprobe.h"
#include "service/filemanager.h"
#include "service/image_proxy.h"
#include "service/login_throttle.h"
#include "service/media.h"
#include "service/nfo.h"
#include "service/notifier.h"
#include "service/notify_svc.h"
#include "service/organizer.h"
#include "service/permission_svc.h"
#include "service/playback.h"
#include "service/probe_helper.h"
#include "service/profile.h"
#include "service/scanner.h"
#include "service/scheduler.h"
#include "service/scraper.h"
#include "service/sse_hub.h"
#include "service/stats.h"
#include "service/storage.h"
#include "service/stream.h"
#include "service/subscription.h"
#include "service/subtitle.h"
#include "service/thetvdb.h"
#include "service/tmdb.h"
#include "service/token_svc.h"
#include "service/transcoder.h"
#include "service/watcher.h"
#include "service/ws_hub.h"

namespace corvanta::service {

// Members are constructed in declaration order, which is the order of construction of New:
// every service after the ones it is given. Rows of services not built yet are marked.
struct Container::Services {
  Services(const config::Config& cfg, log::Logger& log, repository::Container& repo)
      : wsHub(log),
        sseHub(log),
        ffprobe(cfg, log),
        probeHelper(cfg, log),
        tmdb(cfg, log),
        bangumi(cfg, log),
        thetvdb(cfg, log),
        fanart(cfg, log),
        scraper(cfg, log, repo, {&tmdb, &bangumi, &thetvdb, &fanart}, wsHub),
        discover(log, &tmdb),
        transcoder(cfg, log, repo, wsHub),
        scanner(cfg, log, repo, wsHub, &mediaProber(cfg), &scraper),
        qbit(log, cfg.Endpoints.QBittorrent),
        downloads(log, repo, wsHub, qbit, crypto),
        subscription(log, repo, downloads, wsHub),
        watcher(log, repo, rescanLibrary()),
        nfo(log, repo),
        ai(cfg.AI, log),
        crypto(cfg.Secrets.JWTSecret, log),
        apiConfigStore(cfg, log, repo, crypto),
        duplicate(log, repo, wsHub),
        fileManager(cfg, log, repo),
        dlna(log, dlnaOptions(cfg)),
        storage(log, repo),
        emby(cfg, log, repo),
        backup(cfg, log, repo.DB),
        notifier(log, repo, crypto, cfg.Endpoints),
        organizer(cfg, log, repo),
        scheduler(log, repo, rescanLibrary(), runningJobDir(), &wsHub, cfg.Cache.CacheDir),
        token(cfg, log, repo),
        permission(cfg, log, repo),
        apiConfig(cfg, log, repo, crypto),
        downloadMgr(log, repo, &crypto),
        notify(log, repo, &crypto, cfg.Endpoints),
        stopCtx(Context::withCancel(Context::background())),
        auth(cfg, log, repo, token, permission),
        media(cfg, log, repo),
        stream(cfg, log, repo, transcoder),
        playback(log, repo),
        imageProxy(cfg, log),
        subtitle(log, repo),
        stats(log, repo),
        profile(log, repo, crypto),
        audit(log, repo) {}

  const Prober& mediaProber(const config::Config& cfg) const {
    if (cfg.Media.Prober == "ffprobe") return ffprobe;
    return probeHelper;
  }

  // How the watcher and the scheduler run a scan.
  LibraryRescan rescanLibrary() {
    return [this](const Context& ctx, const std::string& libraryID) -> Status {
      auto r = scanner.ScanLibrary(ctx, libraryID);
      if (!r) return fail(r.error());
      return ok();
    };
  }
  // Discovery searches where endpoints.ssdp says (the SSDP group unless pointed elsewhere).
  static DLNAOptions dlnaOptions(const config::Config& cfg) {
    DLNAOptions o;
    const std::string& at = cfg.Endpoints.SSDP;
    const auto colon = at.rfind(':');
    o.ssdp.address = at.substr(0, colon);
    if (colon != std::string::npos) o.ssdp.port = std::atoi(at.c_str() + colon + 1);
    return o;
  }
  // How the cache clean-up learns which folders running transcoding jobs write into.
  JobDirCheck runningJobDir() {
    return [this](std::string_view path) { return transcoder.IsJobDir(path); };
  }

  Hub wsHub;               // 1
  service::SSEHub sseHub;  // 2
  FFprobeService ffprobe;  // 3
  ProbeHelperService probeHelper;  // 3: media.prober "helper"
  TMDbProvider tmdb;          // 4
  BangumiProvider bangumi;    // 5
  TheTVDBProvider thetvdb;    // 6
  FanartProvider fanart;      // 7
  ScraperService scraper;     // 8
  DiscoverService discover;   // 9
  TranscoderService transcoder;  // 10
  ScannerService scanner;        // 11
  QBitClient qbit;               // 12
  DownloadService downloads;     // 13 (given the crypto service of row 18, first used at Boot)
  SubscriptionService subscription;  // 14
  WatcherService watcher;  // 15
  NFOService nfo;                    // 16
  AIService ai;                      // 17
  CryptoService crypto;              // 18
  APIConfigService apiConfigStore;   // 19
  DuplicateService duplicate;        // 20
  FileManagerService fileManager;    // 21
  DLNAService dlna;                  // 22
  StorageService storage;            // 23
  EmbyService emby;                  // 24
  BackupService backup;              // 25
  NotifierService notifier;          // 26
  OrganizerService organizer;        // 27
  // 28 Douban
  SchedulerService scheduler;    // 29
  TokenService token;            // 30
  PermissionService permission;  // 31
  ApiConfigService apiConfig;    // 32
  DownloadManager downloadMgr;   // 33
  NotifyService notify;          // 34
  Context stopCtx;     // 35
  AuthService auth;    // 36
  LoginThrottle throttle;  // 36: shared by both sign-ins
  MediaService media;  // 37
  StreamService stream;      // 38
  PlaybackService playback;  // 39
  service::ImageProxy imageProxy;  // 40
  SubtitleService subtitle;  // 41
  StatsService stats;        // 42
  ProfileService profile;  // 43
  AuditService audit;      // 44
};

Container::Container(const config::Config& cfg, log::Logger& log, repository::Container& repo,
                     std::unique_ptr<Services> s)
    : Cfg(cfg),
      Log(log),
      Repo(repo),
      WSHub(s->wsHub),
      SSEHub(s->sseHub),
      Auth(s->auth),
      Throttle(s->throttle),
      Media(s->media),
      Scan(s->scanner),
      Stream(s->stream),
      Transcoder(s->transcoder),
      FFprobe(s->ffprobe),
      MediaProber(s->mediaProber(cfg)),
      TMDb(s->tmdb),
      Bangumi(s->bangumi),
      TheTVDB(s->thetvdb),
      Fanart(s->fanart),
      Scraper(s->scraper),
      Discover(s->discover),
      Playback(s->playback),
      ImageProxy(s->imageProxy),
      Watcher(s->watcher),
      Downloads(s->downloads),
      Subscription(s->subscription),
      Subtitle(s->subtitle),
      Stats(s->stats),
      Profile(s->profile),
      Audit(s->audit),
      NFO(s->nfo),
      AI(s->ai),
      APIConfig(s->apiConfigStore),
      Crypto(s->crypto),
      Duplicate(s->duplicate),
      FileManager(s->fileManager),
      DLNA(s->dlna),
      Scheduler(s->scheduler),
      Storage(s->storage),
      Emby(s->emby),
      Backup(s->backup),
      Notifier(s->notifier),
      Organizer(s->organizer),
      Permission(s->permission),
      Token(s->token),
      ApiConfig(s->apiConfig),
      DownloadMgr(s->downloadMgr),
      Notify(s->notify),
      services_(std::move(s)),
      stopCtx_(services_->stopCtx) {}

Container::~Container() = default;

std::unique_ptr<Container> Container::New(const config::Config& cfg, log::Logger& log, repository::Container& repo) {
  auto services = std::make_unique<Services>(cfg, log, repo);
  // The two hub loops are the only background work New starts.
  services->wsHub.Start();
  services->sseHub.Start();
  return std::unique_ptr<Container>(new Container(cfg, log, repo, std::move(services)));
}

void Container::Boot() {
  // In order, each with the stop context: watcher, download polling, subscription loop,
  // API-config seeding, download-client registry, scheduler.
  if (auto st = Watcher.Start(stopCtx_); !st) Log.warn("watcher start failed", {{"error", st.error()}});
  Downloads.Start(stopCtx_);
  Subscription.Start(stopCtx_);
  if (auto st = APIConfig.SeedDefaults(stopCtx_); !st) Log.warn("api config seed failed", {{"error", st.error()}});
  if (auto st = DownloadMgr.LoadAll(stopCtx_); !st)
    Log.warn("failed to load download clients", {{"error", st.error()}});
  Scheduler.Start(stopCtx_);
}

void Container::Close() {
  // 1. Cancel the stop context; every loop started by Boot watches it.
  stopCtx_.cancel();
  // 2. The scheduler's stop signal (closed once; the call in step 9 does nothing).
  Scheduler.Stop();
  // 3. The watcher's stop signal, then its file-system watcher.
  Watcher.Stop();
  // 4. The subscription loop's stop signal.
  Subscription.Stop();
  // 5. The download poll's stop signal.
  Downloads.Stop();
  // 6. Every transcoding job: its ffmpeg is killed.
  Transcoder.StopAll();
  // 7. The event hub: its loop ends and every subscriber's queue closes.
  WSHub.Stop();
  // 8. The SSE hub: its loop ends and closes every client's queue.
  SSEHub.Stop();
  // 9. The scheduler again (no effect).
  Scheduler.Stop();
}

}  // namespace corvanta::service
