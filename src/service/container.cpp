#include "service/container.h"

#include "config/config.h"
#include "platform/log/logger.h"
#include "service/audit.h"
#include "service/auth.h"
#include "service/crypto.h"
#include "service/download_manager_svc.h"
#include "service/downloads.h"
#include "service/ffprobe.h"
#include "service/media.h"
#include "service/permission_svc.h"
#include "service/playback.h"
#include "service/profile.h"
#include "service/scanner.h"
#include "service/scheduler.h"
#include "service/sse_hub.h"
#include "service/stream.h"
#include "service/subscription.h"
#include "service/subtitle.h"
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
        transcoder(cfg, log, repo, wsHub),
        // No scraper yet: scans are not followed by enrichment.
        scanner(cfg, log, repo, wsHub, &ffprobe, nullptr),
        qbit(log, cfg.Endpoints.QBittorrent),
        downloads(log, repo, wsHub, qbit, crypto),
        subscription(log, repo, downloads, wsHub),
        watcher(log, repo, rescanLibrary()),
        crypto(cfg.Secrets.JWTSecret, log),
        scheduler(log, repo, rescanLibrary(), runningJobDir(), &wsHub, cfg.Cache.CacheDir),
        token(cfg, log, repo),
        permission(cfg, log, repo),
        downloadMgr(log, repo, &crypto),
        stopCtx(Context::withCancel(Context::background())),
        auth(cfg, log, repo, token, permission),
        media(cfg, log, repo),
        stream(cfg, log, repo, transcoder),
        playback(log, repo),
        subtitle(log, repo),
        profile(log, repo),
        audit(log, repo) {}

  // How the watcher and the scheduler run a scan.
  LibraryRescan rescanLibrary() {
    return [this](const Context& ctx, const std::string& libraryID) -> Status {
      auto r = scanner.ScanLibrary(ctx, libraryID);
      if (!r) return fail(r.error());
      return ok();
    };
  }
  // How the cache clean-up learns which folders running transcoding jobs write into.
  JobDirCheck runningJobDir() {
    return [this](std::string_view path) { return transcoder.IsJobDir(path); };
  }

  Hub wsHub;               // 1
  service::SSEHub sseHub;  // 2
  FFprobeService ffprobe;  // 3
  // 4-9 TMDb ... Discover
  TranscoderService transcoder;  // 10
  ScannerService scanner;        // 11
  QBitClient qbit;               // 12
  DownloadService downloads;     // 13 (given the crypto service of row 18, first used at Boot)
  SubscriptionService subscription;  // 14
  WatcherService watcher;  // 15
  // 16-17 NFO, AI
  CryptoService crypto;  // 18
  // 19-28 APIConfig ... Douban
  SchedulerService scheduler;  // 29
  TokenService token;            // 30
  PermissionService permission;  // 31
  // 32 ApiConfig
  DownloadManager downloadMgr;  // 33
  // 34 Notify
  Context stopCtx;     // 35
  AuthService auth;    // 36
  MediaService media;  // 37
  StreamService stream;      // 38
  PlaybackService playback;  // 39
  // 40 ImageProxy
  SubtitleService subtitle;  // 41
  // 42 Stats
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
      Media(s->media),
      Scan(s->scanner),
      Stream(s->stream),
      Transcoder(s->transcoder),
      FFprobe(s->ffprobe),
      Playback(s->playback),
      Watcher(s->watcher),
      Downloads(s->downloads),
      Subscription(s->subscription),
      Subtitle(s->subtitle),
      Profile(s->profile),
      Audit(s->audit),
      Crypto(s->crypto),
      Scheduler(s->scheduler),
      Permission(s->permission),
      Token(s->token),
      DownloadMgr(s->downloadMgr),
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
  // 4: API-config seeding.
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
