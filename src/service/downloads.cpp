/*
 * Passes download requests to the qBittorrent client, records each accepted one as a row, and lets
 * a worker thread publish the torrent list to the hub at a fixed interval. Start loads the
 * connection settings before it launches the worker. From then on the worker and the request
 * methods share the one client, and the stop signal ends the worker. Rows and torrents are
 * separate sources: List returns them side by side and does not match them up.
 */
#include "service/downloads.h"

#include <nlohmann/json.hpp>

#include "platform/log/logger.h"
#include "repository/container.h"
#include "service/crypto.h"
#include "service/ws_hub.h"

namespace corvanta::service {

DownloadService::DownloadService(log::Logger& log, repository::Container& repo, Hub& hub, QBitClient& qbit,
                                 const CryptoService& crypto, std::chrono::nanoseconds pollInterval)
    : log_(log), repo_(repo), hub_(hub), qbit_(qbit), crypto_(crypto), pollInterval_(pollInterval) {}

DownloadService::~DownloadService() {
  Stop();
  // Stop has to come first, or the join would wait on a loop that still runs. Without a Start
  // there is no thread to join.
  if (worker_.joinable()) worker_.join();
}

void DownloadService::Start(const Context& ctx) {
  std::call_once(pollOnce_, [&] {
    (void)ReloadConfig(ctx);
    // The lambda copies ctx, so the worker does not depend on the caller's object staying alive.
    worker_ = std::thread([this, ctx] { poll(ctx); });
  });
}

void DownloadService::Stop() { stopCh_.close(); }

Status DownloadService::ReloadConfig(const Context& ctx) {
  auto read = [&](std::string_view key) {
    auto v = repo_.Setting.Get(ctx, key);
    return v ? *v : std::string();
  };
  // The settings store keeps the password encrypted; a plain value comes back unchanged.
  qbit_.Configure(read("qbittorrent.url"), read("qbittorrent.username"), crypto_.Decrypt(read("qbittorrent.password")));
  return ok();
}

Result<model::DownloadTask> DownloadService::AddDownload(const Context& ctx, const std::string& userID,
                                                         const std::string& url, const std::string& savePath) {
  if (url.empty()) return fail("empty url");
  std::string path = savePath;
  if (path.empty()) {
    auto v = repo_.Setting.Get(ctx, "qbittorrent.savepath");
    if (v) path = *v;
  }
  // The client must accept the torrent before the row is written, so a refused addition leaves no
  // row behind.
  if (auto st = qbit_.AddTorrent(ctx, url, path); !st) return fail(st.error());
  model::DownloadTask task;
  task.UserID = userID;
  task.Source = "qbittorrent";
  task.URL = url;
  task.SavePath = path;
  task.Status = "queued";
  task.Progress = 0;
  if (auto st = repo_.Download.Create(ctx, task); !st) return fail(st.error());
  return task;
}

std::optional<std::vector<QBitTorrent>> DownloadService::Torrents(const Context& ctx) {
  auto torrents = qbit_.List(ctx, "");
  if (!torrents) {
    log_.debug("qbittorrent list failed", {{"error", torrents.error()}});
    return std::nullopt;
  }
  return std::move(*torrents);
}

Result<DownloadList> DownloadService::List(const Context& ctx) {
  auto tasks = repo_.Download.List(ctx);
  if (!tasks) return fail(tasks.error());
  // Only a failed row query fails the call; an unreachable client just leaves the torrent part
  // empty.
  return DownloadList{std::move(*tasks), Torrents(ctx)};
}

Status DownloadService::Delete(const Context& ctx, const std::string& hash, bool withFiles) {
  return qbit_.Delete(ctx, hash, withFiles);
}

void DownloadService::poll(Context ctx) {
  // Due times advance in whole intervals and do not drift with the length of a list. With 5 s, a
  // list begun at 10 that ends at 22 finds 15 overdue, runs at once and moves the next due time to
  // 25. The interval must be positive, or the catch-up loop would not end.
  auto next = StopSignal::Clock::now() + pollInterval_;
  while (stopCh_.waitUntil(ctx, next)) {
    // Ticks that fell due while a list was under way collapse into the next one.
    const auto now = StopSignal::Clock::now();
    while (next <= now) next += pollInterval_;
    auto torrents = qbit_.List(ctx, "");
    // A failed list publishes nothing, and the worker tries again at the next due time.
    if (!torrents) continue;
    hub_.Publish(std::string(topic::Download), topic::download(toJSON(*torrents)));
  }
}

}  // namespace corvanta::service
