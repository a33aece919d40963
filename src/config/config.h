#pragma once
// The one configuration record of the process. Load builds it once at start-up from built-in
// defaults, config.yaml, the extra ./config/*.yaml files and CORVANTA_<SECTION>_<KEY>
// environment variables, then normalize fills in derived paths and the token-signing secret.
// A default-constructed Config holds exactly the built-in defaults (before normalize).
// After Load returns the record is read-only and may be shared by any number of threads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"

namespace corvanta::config {

struct AppConfig {
  int64_t Port = 8080;
  bool Debug = false;
  std::string Env = "production";
  std::string DataDir = "./data";
  std::string WebDir = "./web/dist";
  std::string FFmpegPath = "ffmpeg";
  std::string FFprobePath = "ffprobe";
  std::string VAAPIDevice = "/dev/dri/renderD128";
  std::vector<std::string> CORSOrigins;
  std::string ServerURL;
  // Peers (addresses or CIDRs) whose X-Forwarded-For / X-Real-IP headers are believed.
  std::vector<std::string> TrustedProxies = {"127.0.0.1", "::1"};
  // Request bodies larger than this are refused with 413.
  int64_t MaxBodyBytes = 1048576;
  // Seconds a connection may go without progress: a request body that stops arriving, an
  // answer the client stops reading, a kept-alive connection waiting for its next request.
  int64_t BodyTimeoutS = 30;
  int64_t WriteTimeoutS = 60;
  int64_t IdleTimeoutS = 60;
  // Open connections (0: derived from the open-file limit), per peer address (0: no cap;
  // trusted proxies exempt), and handlers running at once (beyond it 503 "server busy").
  int64_t MaxConns = 0;
  int64_t MaxConnsPerIP = 256;
  int64_t MaxWorkers = 256;

  bool operator==(const AppConfig&) const = default;
};

struct DatabaseConfig {
  std::string DBPath = "./data/corvanta.db";
  bool WALMode = true;
  int64_t BusyTimeout = 5000;  // milliseconds
  int64_t CacheSize = -20000;  // SQLite cache_size pragma; negative means KiB
  int64_t MaxOpenConns = 1;  // writer connections
  int64_t MaxIdleConns = 1;
  int64_t MaxReadConns = 0;  // read-only connections beside the writer in WAL mode; 0: min(cores, 8)

  bool operator==(const DatabaseConfig&) const = default;
};

struct SecretsConfig {
  std::string JWTSecret;  // filled by normalize when empty
  std::string TMDbAPIKey;
  std::string TMDbAPIProxy;
  std::string TMDbImageProxy;
  std::string BangumiToken;
  std::string TheTVDBAPIKey;
  std::string FanartAPIKey;
  std::string DoubanCookie;
  std::string EncryptionKey;
  // Initial password of the seeded "admin" account when ADMIN_INITIAL_PASSWORD is unset.
  std::string AdminInitialPassword;

  bool operator==(const SecretsConfig&) const = default;
};

struct LoggingConfig {
  std::string Level = "info";
  std::string Format = "console";
  std::string OutputPath;
  bool EnableRotation = false;
  int64_t MaxSizeMB = 100;
  int64_t MaxAgeDays = 30;
  int64_t MaxBackups = 10;

  bool operator==(const LoggingConfig&) const = default;
};

struct CacheConfig {
  std::string CacheDir = "./cache";
  int64_t MaxDiskUsageMB = 0;
  int64_t TTLHours = 0;
  bool AutoCleanup = false;
  int64_t CleanupIntervalMin = 60;

  bool operator==(const CacheConfig&) const = default;
};

struct MediaConfig {
  std::string MoviesDir;
  std::string TVDir;
  std::string AnimeDir;
  // Probes a scan runs at once (and probe helpers kept running); 0 means one per CPU core.
  int64_t ProbeWorkers = 0;
  // "helper": long-lived probe helpers; "ffprobe": one ffprobe run per file.
  std::string Prober = "helper";
  // The helper program; empty: corvanta-probe next to the server binary.
  std::string ProbeHelperPath;
  // Probe every file on each scan, also those unchanged since their last probe.
  bool ReprobeUnchanged = false;

  bool operator==(const MediaConfig&) const = default;
};

struct TranscoderConfig {
  std::string Encoder;  // "" is software H.264
  std::string Preset = "veryfast";
  std::string VideoBitrate = "1500k";
  std::string MaxRate = "1800k";
  std::string BufSize = "3000k";
  int64_t MaxHeight = 720;
  int64_t SegmentSeconds = 4;
  // Jobs running at once; 0 means half the cores, at least 2. Beyond it a new job is refused.
  int64_t MaxJobs = 0;

  bool operator==(const TranscoderConfig&) const = default;
};

struct PlaybackConfig {
  // Lifetime of the playback tokens in play URLs and native-player playlists; not positive
  // means the default.
  int64_t TokenTTLSeconds = 21600;

  bool operator==(const PlaybackConfig&) const = default;
};

struct AIConfig {
  bool Enabled = false;
  std::string Provider = "openai";
  std::string APIBase;  // empty: endpoints.openai_api (filled in by normalize)
  std::string APIKey;
  std::string Model = "gpt-4o-mini";
  int64_t Timeout = 30;  // seconds
  int64_t MaxConcurrent = 3;

  bool operator==(const AIConfig&) const = default;
};

struct ApiConfigConfig {
  bool AutoEncrypt = true;
  int64_t DefaultTimeout = 30;

  bool operator==(const ApiConfigConfig&) const = default;
};

// Base URLs of the outside services, so tests (and users behind a proxy) can point them at a
// local server. An empty value means the default.
struct EndpointsConfig {
  std::string TMDbAPI = "https://api.themoviedb.org/3";
  std::string TMDbImage = "https://image.tmdb.org/t/p";
  std::string BangumiAPI = "https://api.bgm.tv";
  std::string TheTVDBAPI = "https://api4.thetvdb.com";
  std::string FanartAPI = "https://webservice.fanart.tv";
  std::string HomePage = "https://github.com/corvanta/corvanta";
  // The image proxy's allow-list: lower-case host names; "host:port" allows that port only.
  std::vector<std::string> ImageHosts = {
      "image.tmdb.org",    "www.themoviedb.org", "lain.bgm.tv",        "lain.bangumi.tv",
      "bgm.tv",            "img1.doubanio.com",  "img2.doubanio.com",  "img3.doubanio.com",
      "img9.doubanio.com", "assets.fanart.tv",   "artworks.thetvdb.com"};
  std::string TelegramAPI = "https://api.telegram.org";
  std::string ServerChanAPI = "https://sctapi.ftqq.com";
  std::string BarkAPI = "https://api.day.app";
  std::string OpenAIAPI = "https://api.openai.com/v1";
  std::string DeepSeekAPI = "https://api.deepseek.com";
  std::string SiliconFlowAPI = "https://api.siliconflow.cn/v1";
  std::string QBittorrent = "http://127.0.0.1:8080";
  // Where renderer discovery sends its search ("address:port"); the SSDP group by default.
  std::string SSDP = "239.255.255.250:1900";

  bool operator==(const EndpointsConfig&) const = default;
};

// Fills a buffer from a cryptographic random source; the default is OpenSSL's RAND_bytes.
using RandomSource = std::function<Status(std::span<unsigned char>)>;
// Looks up an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Where Load reads from. The defaults are the process's working directory, environment and
// random source; tests point them elsewhere.
struct Sources {
  // Base of the relative paths Load and normalize touch ("config.yaml", "config/",
  // the data directory). The record keeps the paths as configured.
  std::filesystem::path workDir = ".";
  EnvLookup env;        // empty: the process environment
  RandomSource random;  // empty: OpenSSL
};

struct Config {
  AppConfig App;
  DatabaseConfig Database;
  SecretsConfig Secrets;
  LoggingConfig Logging;
  CacheConfig Cache;
  MediaConfig Media;
  TranscoderConfig Transcoder;
  PlaybackConfig Playback;
  AIConfig AI;
  ApiConfigConfig ApiConfig;
  EndpointsConfig Endpoints;

  // Derived paths and the token-signing secret (read from or written to DataDir/.jwt_secret).
  // Fails only when a secret has to be generated and the random source fails.
  Status normalize();
  Status normalize(const Sources& sources);

  bool operator==(const Config&) const = default;
};

// Builds the record from the working directory and the process environment.
Result<Config> Load();
Result<Config> Load(const Sources& sources);

}  // namespace corvanta::config
