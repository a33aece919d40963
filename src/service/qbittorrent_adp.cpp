/*
 * Drives one qBittorrent Web UI over HTTP for the download operations. Public methods take mu_ and
 * then use the private Locked helpers, which expect it to be held; the mutex is not recursive, so
 * a helper must not call a public method. Requests are built with a bare path and go through
 * callLocked, which adds the host and settles the login, while the login itself goes straight to
 * client_. Initialize stores the settings that the rest read, so it has to come first.
 */
#include "service/qbittorrent_adp.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/client/url.h"
#include "service/adapter_http.h"
#include "service/qbit_torrent.h"
#include "service/text.h"

namespace corvanta::service {

QBitAdapter::QBitAdapter(std::chrono::milliseconds timeout) : client_(adapterClientOptions(timeout, true)) {}

bool QBitAdapter::LoggedIn() const {
  std::lock_guard lk(mu_);
  return loggedIn_;
}

Status QBitAdapter::Initialize(const Context& ctx, const DownloadClientConfig& config) {
  std::lock_guard lk(mu_);
  // The settings stay even when the login below fails, so a later operation tries again with them.
  cfg_ = config;
  // A session cookie belongs to the host and user it was issued for, so it must not outlive a
  // change of either.
  client_.clearCookies();
  loggedIn_ = false;
  return loginLocked(ctx);
}

Status QBitAdapter::Ping(const Context& ctx) {
  std::lock_guard lk(mu_);
  // A failed check leaves loggedIn_ as it was; after an earlier login the next operation still
  // tries the old cookie first.
  return loginLocked(ctx);
}

Status QBitAdapter::loginLocked(const Context& ctx) {
  if (cfg_.Host.empty()) return fail("qbittorrent host not configured");
  // A host stored with a closing slash would otherwise give a path starting with "//api".
  const std::string base = trimTrailingSlashes(cfg_.Host);
  client::Request req;
  req.method = "POST";
  req.url = base + "/api/v2/auth/login";
  // The Web UI's cross-site request check compares Referer with its own address, so the login
  // carries it too.
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Referer", base}};
  req.body = client::encodeSorted({{"username", cfg_.Username}, {"password", cfg_.Password}});
  auto resp = client_.Do(ctx, req);
  if (!resp) return fail(resp.error());
  const std::string body(trimSpace(resp->body));
  // Wrong credentials can come back as 200 with "Fails.", so the status alone proves nothing; the
  // trimmed body has to be exactly "Ok.".
  if (resp->status >= 400 || body != "Ok.") return fail("qbittorrent login failed: " + body);
  loggedIn_ = true;
  return ok();
}

Result<client::Response> QBitAdapter::callLocked(const Context& ctx, client::Request req) {
  const std::string base = trimTrailingSlashes(cfg_.Host);
  req.url = base + req.url;
  req.headers.push_back({"Referer", base});
  // Taken before the login below, to tell an old cookie from one obtained in this very call. A 403
  // on a fresh cookie would not be cured by another login, so it is returned as it is.
  const bool hadLogin = loggedIn_;
  if (!loggedIn_)
    if (auto st = loginLocked(ctx); !st) return fail(st.error());
  auto resp = client_.Do(ctx, req);
  // Transport errors are not retried. HTTP errors such as 404 come back as a normal response, so
  // each caller has to check the status itself.
  if (!resp || resp->status != 403 || !hadLogin) return resp;
  // Cleared before the attempt: if the login fails, the next call begins with a login instead of
  // the refused cookie.
  loggedIn_ = false;
  if (auto st = loginLocked(ctx); !st) return fail(st.error());
  // req already holds the full URL and Referer, so it is sent again directly; passing it through
  // callLocked would prepend the host twice.
  return client_.Do(ctx, req);
}

Result<client::Response> QBitAdapter::formLocked(const Context& ctx, const std::string& path, client::Params form) {
  client::Request req;
  req.method = "POST";
  req.url = path;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = client::encodeSorted(std::move(form));
  return callLocked(ctx, std::move(req));
}

Result<std::string> QBitAdapter::addLocked(const Context& ctx, const std::string& link, const std::string& savePath) {
  client::Request req;
  req.method = "POST";
  req.url = "/api/v2/torrents/add";
  req.multipart.push_back({"urls", link, "", ""});
  // Without this field the Web UI picks its own default folder.
  if (!savePath.empty()) req.multipart.push_back({"savepath", savePath, "", ""});
  auto resp = callLocked(ctx, std::move(req));
  if (!resp) return fail(resp.error());
  const std::string body(trimSpace(resp->body));
  // The Web UI refuses duplicates and junk links with 200 and "Fails.".
  if (resp->status >= 400 || body == "Fails.") return fail(fmt::format("qbittorrent add: {}: {}", resp->status, body));
  // Empty means added, hash unknown. AddMagnet replaces it with the hash read from the link;
  // AddTorrent passes it on.
  return std::string();
}

Result<std::string> QBitAdapter::AddMagnet(const Context& ctx, const std::string& magnet, const std::string& savePath) {
  std::lock_guard lk(mu_);
  auto added = addLocked(ctx, magnet, savePath);
  if (!added) return added;
  return magnetInfoHash(magnet);
}

Result<std::string> QBitAdapter::AddTorrent(const Context& ctx, const std::string& torrentURL,
                                            const std::string& savePath) {
  std::lock_guard lk(mu_);
  // The Web UI fetches the file later and does not say which torrent it became.
  return addLocked(ctx, torrentURL, savePath);
}

Result<std::vector<TorrentInfo>> QBitAdapter::infoLocked(const Context& ctx, const std::string& query) {
  client::Request req;
  req.url = "/api/v2/torrents/info" + query;
  auto resp = callLocked(ctx, std::move(req));
  if (!resp) return fail(resp.error());
  if (resp->status >= 400) return fail(fmt::format("qbittorrent list: {}", resp->status));
  auto torrents = parseQBitTorrents(resp->body);
  if (!torrents) return fail(torrents.error());
  std::vector<TorrentInfo> out;
  for (const auto& t : *torrents) out.push_back(toTorrentInfo(t));
  return out;
}

Result<std::vector<TorrentInfo>> QBitAdapter::List(const Context& ctx, const std::string& state) {
  std::lock_guard lk(mu_);
  auto list = infoLocked(ctx, "");
  if (!list) return list;
  // The state is not part of the query; the whole list is fetched and then narrowed here.
  return withState(std::move(*list), state);
}

Result<std::optional<TorrentInfo>> QBitAdapter::GetInfo(const Context& ctx, const std::string& id) {
  std::lock_guard lk(mu_);
  auto list = infoLocked(ctx, "?hashes=" + client::queryEscape(id));
  if (!list) return fail(list.error());
  // The match is exact, including letter case. A torrent that is not in the answer gives an empty
  // optional, not an error.
  for (auto& t : *list)
    if (t.Hash == id) return std::optional<TorrentInfo>(std::move(t));
  return std::optional<TorrentInfo>();
}

Status QBitAdapter::hashesActionLocked(const Context& ctx, const char* what, std::initializer_list<const char*> paths,
                                       const std::string& id) {
  long status = 0;
  for (const char* path : paths) {
    auto resp = formLocked(ctx, path, {{"hashes", id}});
    if (!resp) return fail(resp.error());
    status = resp->status;
    // For a Web UI that knows only "stop", Pause gets 404 from the first path and 200 from the
    // second. A status such as 403 or 500 ends the loop at once, and if every path gives 404, that
    // 404 is reported below.
    if (status != 404) break;  // 404: this Web UI version names the action differently
  }
  if (status >= 400) return fail(fmt::format("qbittorrent {}: {}", what, status));
  return ok();
}

Status QBitAdapter::Pause(const Context& ctx, const std::string& id) {
  std::lock_guard lk(mu_);
  return hashesActionLocked(ctx, "pause", {"/api/v2/torrents/pause", "/api/v2/torrents/stop"}, id);
}

Status QBitAdapter::Resume(const Context& ctx, const std::string& id) {
  std::lock_guard lk(mu_);
  return hashesActionLocked(ctx, "resume", {"/api/v2/torrents/resume", "/api/v2/torrents/start"}, id);
}

Status QBitAdapter::Remove(const Context& ctx, const std::string& id, bool deleteFiles) {
  std::lock_guard lk(mu_);
  auto resp =
      formLocked(ctx, "/api/v2/torrents/delete", {{"hashes", id}, {"deleteFiles", deleteFiles ? "true" : "false"}});
  if (!resp) return fail(resp.error());
  if (resp->status >= 400) return fail(fmt::format("qbittorrent delete: {}", resp->status));
  return ok();
}

}  // namespace corvanta::service
