#pragma once
// QBitClient: the download queue's own client of one qBittorrent Web UI (Web API v2). It logs
// in only when its jar holds no usable "SID" cookie (after start and after each Configure),
// sends every request to the base URL without trailing "/" plus the path with the header
// "Referer" set to the base URL as configured, and writes form bodies with sorted keys.
//
// Owned by DownloadService. `mu_` serialises Configure and every request, the login included,
// so at most one request is in flight at a time; the poll worker, the handlers and the
// subscriptions queue behind each other. Login is only called with `mu_` held.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/client/http_client.h"
#include "platform/context.h"
#include "platform/error.h"
#include "service/qbit_torrent.h"

namespace corvanta::log {
class Logger;
}

namespace corvanta::service {

// The Web UI refused an addition with 200 and the body "Fails." (a duplicate, or a link it
// cannot take); the error text reads "qbittorrent add: 200: Fails.".
inline const Error ErrQBitAddRefused = Error::named("Fails.");

struct QBitConfig {
  std::string BaseURL;
  std::string Username;
  std::string Password;  // used only in the login form
};

class QBitClient {
 public:
  QBitClient(log::Logger& log, std::string baseURL, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Replaces the settings and empties the cookie jar, so the next request logs in again.
  void Configure(std::string baseURL, std::string username, std::string password);
  Status AddTorrent(const Context& ctx, const std::string& magnetOrURL, const std::string& savePath);
  Result<std::vector<QBitTorrent>> List(const Context& ctx, const std::string& filter);
  Status Delete(const Context& ctx, const std::string& hash, bool deleteFiles);

 private:
  Status Login(const Context& ctx);
  Status ensureAuth(const Context& ctx);
  client::Request request(std::string method, const std::string& path) const;

  log::Logger& log_;
  std::mutex mu_;
  QBitConfig cfg_;             // guarded by mu_
  client::HttpClient client_;  // its jar is emptied only under mu_
};

}  // namespace corvanta::service
