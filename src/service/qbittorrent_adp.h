#pragma once
// QBitAdapter: a registered qBittorrent, spoken to through its Web API v2. The check logs in
// with the stored user name and password; the login cookie stays in the adapter's own jar for
// the other operations, which log in again once when the Web UI refuses the cookie (403).
// Owned by the DownloadManager registry (shared with the calls still running on it). `mu_`
// guards every member and is held across each HTTP exchange, so any thread may call it.
#include <chrono>
#include <initializer_list>
#include <mutex>

#include "platform/client/http_client.h"
#include "platform/client/url.h"
#include "service/download_adapter.h"

namespace corvanta::service {

class QBitAdapter final : public DownloadAdapter {
 public:
  explicit QBitAdapter(std::chrono::milliseconds timeout = kDownloadClientTimeout);

  Result<std::string> AddMagnet(const Context& ctx, const std::string& magnet, const std::string& savePath) override;
  Result<std::string> AddTorrent(const Context& ctx, const std::string& torrentURL,
                                 const std::string& savePath) override;
  Result<std::optional<TorrentInfo>> GetInfo(const Context& ctx, const std::string& id) override;
  // Fresh cookie jar, LoggedIn cleared, then the login.
  Status Initialize(const Context& ctx, const DownloadClientConfig& config) override;
  Result<std::vector<TorrentInfo>> List(const Context& ctx, const std::string& state) override;
  Status Pause(const Context& ctx, const std::string& id) override;
  // Logs in again every time.
  Status Ping(const Context& ctx) override;
  Status Remove(const Context& ctx, const std::string& id, bool deleteFiles) override;
  Status Resume(const Context& ctx, const std::string& id) override;

  bool LoggedIn() const;

 private:
  Status loginLocked(const Context& ctx);
  // One request after making sure of a login; a 403 on a cookie from an earlier login means
  // the Web UI forgot the session (it restarted), so it logs in once more and retries.
  Result<client::Response> callLocked(const Context& ctx, client::Request req);
  Result<client::Response> formLocked(const Context& ctx, const std::string& path, client::Params form);
  Result<std::vector<TorrentInfo>> infoLocked(const Context& ctx, const std::string& query);
  Result<std::string> addLocked(const Context& ctx, const std::string& link, const std::string& savePath);
  // POST of a hashes form to the first path the Web UI knows (older and newer names).
  Status hashesActionLocked(const Context& ctx, const char* what, std::initializer_list<const char*> paths,
                            const std::string& id);

  mutable std::mutex mu_;
  DownloadClientConfig cfg_;
  client::HttpClient client_;
  bool loggedIn_ = false;
};

}  // namespace corvanta::service
