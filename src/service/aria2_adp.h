#pragma once
// Aria2Adapter: a registered aria2, spoken to over JSON-RPC 2.0. Every call carries the RPC
// secret as its first parameter ("token:" + password, also when the password is empty) and
// the id "msg-N", N counting from 1 after each Initialize. Identifiers of downloads are
// aria2's GIDs. aria2 cannot delete downloaded files through its RPC: Remove keeps them.
// Owned by the DownloadManager registry (shared with the calls still running on it). `mu_`
// guards every member and is held across each HTTP exchange, so any thread may call it.
#include <chrono>
#include <mutex>

#include "platform/client/http_client.h"
#include "service/download_adapter.h"

namespace corvanta::service {

class Aria2Adapter final : public DownloadAdapter {
 public:
  explicit Aria2Adapter(std::chrono::milliseconds timeout = kDownloadClientTimeout);

  Result<std::string> AddMagnet(const Context& ctx, const std::string& magnet, const std::string& savePath) override;
  Result<std::string> AddTorrent(const Context& ctx, const std::string& torrentURL,
                                 const std::string& savePath) override;
  Result<std::optional<TorrentInfo>> GetInfo(const Context& ctx, const std::string& id) override;
  // Resets the id counter, then aria2.getVersion.
  Status Initialize(const Context& ctx, const DownloadClientConfig& config) override;
  Result<std::vector<TorrentInfo>> List(const Context& ctx, const std::string& state) override;
  Status Pause(const Context& ctx, const std::string& id) override;
  Status Ping(const Context& ctx) override;
  Status Remove(const Context& ctx, const std::string& id, bool deleteFiles) override;
  Status Resume(const Context& ctx, const std::string& id) override;

  // The host as entered when it ends with "/jsonrpc", else the host + "/jsonrpc".
  static std::string rpcURL(const std::string& host);

 private:
  struct Answer;  // status and decoded body of one exchange
  Result<Answer> postLocked(const Context& ctx, const std::string& method, json::Json params);
  // A call whose answer must carry "result".
  Result<json::Json> callLocked(const Context& ctx, const std::string& method, json::Json params);
  Status getVersionLocked(const Context& ctx);
  Result<std::string> addLocked(const Context& ctx, const std::string& link, const std::string& savePath);
  Status gidActionLocked(const Context& ctx, const std::string& method, const std::string& gid);

  mutable std::mutex mu_;
  DownloadClientConfig cfg_;
  client::HttpClient client_;
  int64_t idSeq_ = 0;
};

}  // namespace corvanta::service
