#pragma once
// The service container: builds every service, wires it to its collaborators, starts the
// background work (Boot) and stops it (Close). The public fields are in the fixed field order
// of the container; services not built yet are marked where they go. Fields are bound once in
// New and only read afterwards, so every worker may read them without locking; each service
// guards its own state.
#include <memory>

#include "platform/context.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

class Hub;
class SSEHub;
class WatcherService;
class SchedulerService;
class AuthService;
class MediaService;
class ScannerService;
class FFprobeService;
class Prober;
class ProfileService;
class AuditService;
class CryptoService;
class PermissionService;
class TokenService;
class PlaybackService;
class StreamService;
class SubtitleService;
class TranscoderService;
class NotifierService;
class NotifyService;
class AIService;
class APIConfigService;
class DLNAService;
class EmbyService;
class LoginThrottle;
class ApiConfigService;
class DuplicateService;
class FileManagerService;
class StorageService;
class BackupService;
class OrganizerService;
class StatsService;
class TMDbProvider;
class BangumiProvider;
class TheTVDBProvider;
class FanartProvider;
class ScraperService;
class DiscoverService;
class ImageProxy;
class NFOService;
class DownloadService;
class SubscriptionService;
class DownloadManager;

class Container {
 public:
  static std::unique_ptr<Container> New(const config::Config& cfg, log::Logger& log, repository::Container& repo);
  ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  void Boot();
  void Close();

  const config::Config& Cfg;
  log::Logger& Log;
  repository::Container& Repo;
  Hub& WSHub;
  service::SSEHub& SSEHub;  // qualified: the field shares the type's name
  AuthService& Auth;
  LoginThrottle& Throttle;  // failed sign-ins of /api and /emby alike
  MediaService& Media;
  ScannerService& Scan;
  StreamService& Stream;
  TranscoderService& Transcoder;
  FFprobeService& FFprobe;
  const Prober& MediaProber;  // media.prober: the probe helpers, or FFprobe
  TMDbProvider& TMDb;
  BangumiProvider& Bangumi;
  TheTVDBProvider& TheTVDB;
  FanartProvider& Fanart;
  ScraperService& Scraper;
  DiscoverService& Discover;
  PlaybackService& Playback;
  service::ImageProxy& ImageProxy;  // qualified: the field shares the type's name
  WatcherService& Watcher;
  DownloadService& Downloads;
  SubscriptionService& Subscription;
  SubtitleService& Subtitle;
  StatsService& Stats;
  ProfileService& Profile;
  AuditService& Audit;
  NFOService& NFO;
  AIService& AI;
  APIConfigService& APIConfig;
  CryptoService& Crypto;
  DuplicateService& Duplicate;
  FileManagerService& FileManager;
  DLNAService& DLNA;
  SchedulerService& Scheduler;
  StorageService& Storage;
  EmbyService& Emby;
  BackupService& Backup;
  NotifierService& Notifier;
  OrganizerService& Organizer;
  // Douban
  PermissionService& Permission;
  TokenService& Token;
  ApiConfigService& ApiConfig;
  DownloadManager& DownloadMgr;
  NotifyService& Notify;

  // The stop context handed to every long-running start operation; cancelled by Close.
  const Context& stopContext() const { return stopCtx_; }

 private:
  struct Services;  // the services themselves, in construction order
  Container(const config::Config& cfg, log::Logger& log, repository::Container& repo,
            std::unique_ptr<Services> services);

  std::unique_ptr<Services> services_;
  Context stopCtx_;
};

}  // namespace corvanta::service
