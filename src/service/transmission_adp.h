#pragma once
// TransmissionAdapter: a registered Transmission daemon, spoken to over its RPC. The check is
// a GET on the RPC URL: 409 with a session id proves the daemon answers (and the id is kept
// for the RPC calls, which resend with the new id when the daemon answers 409 again).
// Owned by the DownloadManager registry (shared with the calls still running on it). `mu_`
// guards every member and is held across each HTTP exchange, so any thread may call it.
#include <chrono>
#include <mutex>

#include "platform/client/http_client.h"
#include "service/download_adapter.h"

namespace corvanta::service {

class TransmissionAdapter final : public DownloadAdapter {
 public:
  explicit TransmissionAdapter(std::chrono::milliseconds timeout = kDownloadClientTimeout);

  Result<std::string> AddMagnet(const Context& ctx, const std::string& magnet, const std::string& savePath) override;
  Result<std::string> AddTorrent(const Context& ctx, const std::string& torrentURL,
                                 const std::string& savePath) override;
  Result<std::optional<TorrentInfo>> GetInfo(const Context& ctx, const std::string& id) override;
  // Resets the tag counter and the session id, then the check.
  Status Initialize(const Context& ctx, const DownloadClientConfig& config) override;
  Result<std::vector<TorrentInfo>> List(const Context& ctx, const std::string& state) override;
  Status Pause(const Context& ctx, const std::string& id) override;
  Status Ping(const Context& ctx) override;
  Status Remove(const Context& ctx, const std::string& id, bool deleteFiles) override;
  Status Resume(const Context& ctx, const std::string& id) override;

  std::string SessionID() const;

  // The host as entered when it contains "/rpc", else the host + "/transmission/rpc".
  static std::string rpcURL(const std::string& host);

 private:
  Status pingLocked(const Context& ctx);
  // One RPC call; gives its "arguments" object.
  Result<json::Json> rpcLocked(const Context& ctx, const std::string& method, json::Json arguments);
  Result<std::string> addLocked(const Context& ctx, const std::string& link, const std::string& savePath);
  Result<std::vector<TorrentInfo>> getLocked(const Context& ctx, const json::Json* ids);
  // extra: further arguments (an object), or null.
  Status idsActionLocked(const Context& ctx, const std::string& method, const std::string& id, const json::Json* extra);

  mutable std::mutex mu_;
  DownloadClientConfig cfg_;
  client::HttpClient client_;
  int64_t tag_ = 0;
  std::string sessionID_;
};

}  // namespace corvanta::service
