/*
 * Drives an aria2 daemon over JSON-RPC and presents its downloads as TorrentInfo records. The
 * public operations take mu_ and then use the methods ending in Locked, which expect it held, so
 * an adapter has one request under way at a time. postLocked sends a request and callLocked adds
 * the check of the answer, while getVersionLocked and GetInfo judge the raw answer themselves.
 * Initialize must come first, because it stores the host and password that postLocked reads. The
 * GID returned on adding is the id for later calls.
 */
#include "service/aria2_adp.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "service/adapter_http.h"

namespace corvanta::service {

namespace {

// These are the fields that infoOf and nameOf read. One missing here would be absent from the
// answers and show as zero or empty.
const json::Json kStatusKeys = {"gid",           "status",      "totalLength", "completedLength",
                                "downloadSpeed", "uploadSpeed", "numSeeders",  "connections",
                                "dir",           "bittorrent",  "files"};

std::string commonState(const std::string& status, int64_t done, int64_t total) {
  // The total > 0 test matters while the size is unknown: 0 of 0 bytes would otherwise count as
  // seeding.
  if (status == "active") return total > 0 && done >= total ? "seeding" : "downloading";
  if (status == "waiting") return "queued";
  if (status == "complete") return "completed";
  return status;  // paused, error, removed
}

std::string nameOf(const json::Json& s) {
  if (auto bt = s.find("bittorrent"); bt != s.end() && bt->is_object())
    if (auto info = bt->find("info"); info != bt->end() && info->is_object()) return info->value("name", "");
  if (auto files = s.find("files"); files != s.end() && files->is_array() && !files->empty()) {
    std::string path = files->front().value("path", "");
    auto slash = path.rfind('/');
    // /data/film/a.mkv gives a.mkv; a path without a slash is used whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  return "";
}

TorrentInfo infoOf(const json::Json& s) {
  TorrentInfo info;
  info.Hash = s.value("gid", "");
  info.Name = nameOf(s);
  info.Size = int64_t(numberField(s, "totalLength"));
  const auto done = int64_t(numberField(s, "completedLength"));
  // A fraction, not a percentage: 250 of 1000 bytes give 0.25. The size test avoids a division by
  // zero.
  info.Progress = info.Size > 0 ? double(done) / double(info.Size) : 0;
  info.DLSpeed = int64_t(numberField(s, "downloadSpeed"));
  info.UPSpeed = int64_t(numberField(s, "uploadSpeed"));
  info.State = commonState(s.value("status", ""), done, info.Size);
  info.SavePath = s.value("dir", "");
  info.NumSeeds = int(numberField(s, "numSeeders"));
  // Connections that are not seeders count as leechers: 12 with 5 seeders give 7, and 3 with 5
  // give 0 instead of -2.
  info.NumLeechs = std::max(0, int(numberField(s, "connections")) - info.NumSeeds);
  return info;
}

}  // namespace

struct Aria2Adapter::Answer {
  long status = 0;
  json::Json doc;  // the decoded answer, null when it was no JSON
};

Aria2Adapter::Aria2Adapter(std::chrono::milliseconds timeout) : client_(adapterClientOptions(timeout, false)) {}

// host:6800 and host:6800/ both give host:6800/jsonrpc; a host already ending in that path is used
// unchanged.
std::string Aria2Adapter::rpcURL(const std::string& host) {
  if (host.ends_with("/jsonrpc")) return host;
  return trimTrailingSlashes(host) + "/jsonrpc";
}

Status Aria2Adapter::Initialize(const Context& ctx, const DownloadClientConfig& config) {
  std::lock_guard lk(mu_);
  // The new configuration stays in place even when the version check below fails, so a later Ping
  // tries the same daemon again.
  cfg_ = config;
  idSeq_ = 0;
  return getVersionLocked(ctx);
}

Status Aria2Adapter::Ping(const Context& ctx) {
  std::lock_guard lk(mu_);
  return getVersionLocked(ctx);
}

Result<Aria2Adapter::Answer> Aria2Adapter::postLocked(const Context& ctx, const std::string& method,
                                                      json::Json params) {
  // aria2 expects the secret as the first parameter, ahead of the method's own. params must
  // therefore be an array, even for a method without parameters, as in getVersionLocked.
  params.insert(params.begin(), "token:" + cfg_.Password);
  json::Json body = json::Json::object();
  body["jsonrpc"] = "2.0";
  body["method"] = method;
  body["id"] = fmt::format("msg-{}", ++idSeq_);
  body["params"] = std::move(params);
  client::Request req;
  req.method = "POST";
  req.url = rpcURL(cfg_.Host);
  req.headers = {{"Content-Type", "application/json"}};
  addBasicAuth(req.headers, cfg_.Username, cfg_.Password);
  req.body = json::dump(body);
  auto resp = client_.Do(ctx, req);
  if (!resp) return fail(resp.error());
  auto doc = json::parse(resp->body);
  // A body that is no JSON is not a failure here, because the callers still need the HTTP status
  // for their own message.
  return Answer{resp->status, doc ? *doc : json::Json()};
}

Status Aria2Adapter::getVersionLocked(const Context& ctx) {
  auto answer = postLocked(ctx, "aria2.getVersion", json::Json::array());
  if (!answer) return fail(answer.error());
  if (answer->status >= 400) return fail(fmt::format("aria2 rpc: {}", answer->status));
  return ok();
}

Result<json::Json> Aria2Adapter::callLocked(const Context& ctx, const std::string& method, json::Json params) {
  auto answer = postLocked(ctx, method, std::move(params));
  if (!answer) return fail(answer.error());
  const json::Json& doc = answer->doc;
  std::string message;
  if (doc.is_object())
    if (auto err = doc.find("error"); err != doc.end() && err->is_object()) message = err->value("message", "");
  // Success needs a status below 400, no error message and a result member. A non-JSON body with
  // status 200 therefore fails as "aria2 rpc: 200".
  if (answer->status >= 400 || !message.empty() || !doc.is_object() || !doc.contains("result")) {
    if (message.empty()) return fail(fmt::format("aria2 rpc: {}", answer->status));
    return fail(fmt::format("aria2 rpc: {}: {}", answer->status, message));
  }
  return doc["result"];
}

Result<std::string> Aria2Adapter::addLocked(const Context& ctx, const std::string& link, const std::string& savePath) {
  json::Json options = json::Json::object();
  if (!savePath.empty()) options["dir"] = savePath;
  // aria2.addUri takes a list of links for one download, then the options; magnet and torrent
  // links go through the same call.
  auto gid = callLocked(ctx, "aria2.addUri", json::Json::array({json::Json::array({link}), options}));
  if (!gid) return fail(gid.error());
  return gid->is_string() ? gid->get<std::string>() : std::string();
}

Result<std::string> Aria2Adapter::AddMagnet(const Context& ctx, const std::string& magnet,
                                            const std::string& savePath) {
  std::lock_guard lk(mu_);
  return addLocked(ctx, magnet, savePath);
}

Result<std::string> Aria2Adapter::AddTorrent(const Context& ctx, const std::string& torrentURL,
                                             const std::string& savePath) {
  std::lock_guard lk(mu_);
  return addLocked(ctx, torrentURL, savePath);
}

Result<std::vector<TorrentInfo>> Aria2Adapter::List(const Context& ctx, const std::string& state) {
  std::lock_guard lk(mu_);
  std::vector<TorrentInfo> out;
  // Active downloads, then the waiting and the stopped ones (up to 1000 of each).
  const json::Json calls[] = {json::Json::array({kStatusKeys}), json::Json::array({0, 1000, kStatusKeys}),
                              json::Json::array({0, 1000, kStatusKeys})};
  // Matches calls index by index: tellActive takes only the keys, while the other two take an
  // offset and a count before them. One failed call fails the whole listing.
  const char* methods[] = {"aria2.tellActive", "aria2.tellWaiting", "aria2.tellStopped"};
  for (int i = 0; i < 3; ++i) {
    auto list = callLocked(ctx, methods[i], calls[i]);
    if (!list) return fail(list.error());
    if (!list->is_array()) continue;
    // Entries that are no objects are skipped, because value() in infoOf throws on them.
    for (const auto& s : *list)
      if (s.is_object()) out.push_back(infoOf(s));
  }
  return withState(std::move(out), state);
}

Result<std::optional<TorrentInfo>> Aria2Adapter::GetInfo(const Context& ctx, const std::string& id) {
  std::lock_guard lk(mu_);
  // Uses postLocked rather than callLocked because an unknown GID must give none, not an error,
  // and only the raw answer still has the message that tells the two apart.
  auto answer = postLocked(ctx, "aria2.tellStatus", json::Json::array({id, kStatusKeys}));
  if (!answer) return fail(answer.error());
  const json::Json& doc = answer->doc;
  if (doc.is_object() && doc.contains("result") && doc["result"].is_object())
    return std::optional<TorrentInfo>(infoOf(doc["result"]));
  // aria2 names an unknown GID in its error text: "GID <gid> is not found".
  std::string message;
  if (doc.is_object() && doc.contains("error") && doc["error"].is_object()) message = doc["error"].value("message", "");
  if (message.find("is not found") != std::string::npos) return std::optional<TorrentInfo>();
  if (message.empty()) return fail(fmt::format("aria2 rpc: {}", answer->status));
  return fail(fmt::format("aria2 rpc: {}: {}", answer->status, message));
}

Status Aria2Adapter::gidActionLocked(const Context& ctx, const std::string& method, const std::string& gid) {
  auto got = callLocked(ctx, method, json::Json::array({gid}));
  if (!got) return fail(got.error());
  return ok();
}

Status Aria2Adapter::Pause(const Context& ctx, const std::string& id) {
  std::lock_guard lk(mu_);
  return gidActionLocked(ctx, "aria2.pause", id);
}

Status Aria2Adapter::Resume(const Context& ctx, const std::string& id) {
  std::lock_guard lk(mu_);
  return gidActionLocked(ctx, "aria2.unpause", id);
}

Status Aria2Adapter::Remove(const Context& ctx, const std::string& id, bool /*deleteFiles*/) {
  std::lock_guard lk(mu_);
  // A running or waiting download is removed first; its result (or that of a finished one)
  // is then dropped from the stopped list.
  auto removed = gidActionLocked(ctx, "aria2.forceRemove", id);
  // Sent even when the first call failed, as a finished download can no longer be stopped but
  // still has a result to drop. One success is enough; if both fail, the first error is returned.
  auto dropped = gidActionLocked(ctx, "aria2.removeDownloadResult", id);
  if (!removed && !dropped) return removed;
  return ok();
}

}  // namespace corvanta::service
