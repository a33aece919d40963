#pragma once
// DownloadService: the download queue. Any signed-in user hands a magnet link or a torrent URL
// to the one qBittorrent Web UI configured in the settings ("qbittorrent.url", ".username",
// ".password", read by ReloadConfig; ".savepath" read at every addition); every accepted
// addition is kept as a download_tasks row, a log that is never updated. A poll worker lists
// the Web UI's torrents every 5 seconds and publishes them as the hub event "download".
//
// Owned by the service container. The QBitClient guards itself; the service keeps no other
// mutable state besides the once-guard of Start and the poll worker's thread. Every public
// method may be called from any thread; Stop is idempotent, the destructor stops and joins.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/download.h"
#include "platform/context.h"
#include "platform/error.h"
#include "service/qbit_torrent.h"
#include "service/qbittorrent.h"
#include "service/stop_signal.h"

namespace corvanta {
namespace log {
class Logger;
}
namespace repository {
struct Container;
}
}  // namespace corvanta

namespace corvanta::service {

class Hub;
class CryptoService;

inline constexpr std::chrono::seconds kDownloadPollInterval{5};

// The rows and the Web UI's torrents; torrents is none when the Web UI could not be read.
struct DownloadList {
  std::vector<model::DownloadTask> Tasks;
  std::optional<std::vector<QBitTorrent>> Torrents;
};

class DownloadService {
 public:
  // The crypto service may be constructed after this one: it is first used by Start.
  DownloadService(log::Logger& log, repository::Container& repo, Hub& hub, QBitClient& qbit,
                  const CryptoService& crypto, std::chrono::nanoseconds pollInterval = kDownloadPollInterval);
  ~DownloadService();
  DownloadService(const DownloadService&) = delete;
  DownloadService& operator=(const DownloadService&) = delete;

  // Once only: ReloadConfig, then the poll worker with ctx.
  void Start(const Context& ctx);
  // Closes the stop signal; the poll worker ends at its next wait.
  void Stop();

  // Reads the connection settings into the client (which then logs in afresh). Unreadable
  // settings count as empty; never fails.
  Status ReloadConfig(const Context& ctx);
  Result<model::DownloadTask> AddDownload(const Context& ctx, const std::string& userID, const std::string& url,
                                          const std::string& savePath);
  // Every user's rows, newest first, and the torrent list (none when it cannot be read).
  Result<DownloadList> List(const Context& ctx);
  // The torrent list alone; none when it cannot be read.
  std::optional<std::vector<QBitTorrent>> Torrents(const Context& ctx);
  Status Delete(const Context& ctx, const std::string& hash, bool withFiles);

 private:
  void poll(Context ctx);

  log::Logger& log_;
  repository::Container& repo_;
  Hub& hub_;
  QBitClient& qbit_;
  const CryptoService& crypto_;
  const std::chrono::nanoseconds pollInterval_;
  StopSignal stopCh_;
  std::once_flag pollOnce_;
  std::thread worker_;  // written once, inside pollOnce_
};

}  // namespace corvanta::service
