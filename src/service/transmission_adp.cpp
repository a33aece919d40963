/*
 * Turns each torrent operation into one JSON POST to the Transmission daemon and maps the answer
 * to the TorrentInfo form. A public call takes `mu_` and hands over to a Locked helper. Those
 * helpers build the arguments and meet in rpcLocked, which handles session ids, HTTP errors and
 * the daemon's own result text. Initialize has to run first, as it stores the host and credentials
 * that later requests are built from.
 */
#include "service/transmission_adp.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "service/adapter_http.h"

namespace corvanta::service {

namespace {

const char* kSessionHeader = "X-Transmission-Session-Id";

// `done` is a fraction and matters only for status 0: a stopped torrent at 1.0 is "completed", one
// at 0.4 is "paused". An unlisted status comes back as its number, so 7 gives "7".
std::string commonState(int64_t status, double done) {
  switch (status) {
    case 0:
      return done >= 1 ? "completed" : "paused";
    case 1:
    case 2:
      return "checking";
    case 3:
    case 5:
      return "queued";
    case 4:
      return "downloading";
    case 6:
      return "seeding";
  }
  return std::to_string(status);
}

// Reads the fields that getLocked asks for; a field added here must be added to that list too, or
// the daemon will not send it.
TorrentInfo infoOf(const json::Json& t) {
  TorrentInfo info;
  info.Hash = t.value("hashString", "");
  info.Name = t.value("name", "");
  info.Size = int64_t(numberField(t, "totalSize"));
  info.Progress = numberField(t, "percentDone");
  info.DLSpeed = int64_t(numberField(t, "rateDownload"));
  info.UPSpeed = int64_t(numberField(t, "rateUpload"));
  info.State = commonState(int64_t(numberField(t, "status")), info.Progress);
  info.SavePath = t.value("downloadDir", "");
  info.NumSeeds = int(numberField(t, "peersSendingToUs"));
  info.NumLeechs = int(numberField(t, "peersGettingFromUs"));
  // Seconds become nanoseconds: 1,700,000,000 turns into 1.7e18, which still fits int64_t. Zero or
  // less leaves AddedOn at its default.
  if (auto added = int64_t(numberField(t, "addedDate")); added > 0)
    info.AddedOn = Time::fromUnixNanos(added * 1'000'000'000);
  if (auto labels = t.find("labels"); labels != t.end() && labels->is_array()) {
    for (const auto& l : *labels) {
      if (!l.is_string()) continue;
      // The comma depends on what was already collected, not on the index, so a skipped non-string
      // leaves no stray separator: ["tv", 5, "hd"] gives "tv,hd".
      if (!info.Tags.empty()) info.Tags += ",";
      info.Tags += l.get<std::string>();
    }
  }
  return info;
}

}  // namespace

TransmissionAdapter::TransmissionAdapter(std::chrono::milliseconds timeout)
    : client_(adapterClientOptions(timeout, false)) {}

std::string TransmissionAdapter::rpcURL(const std::string& host) {
  if (host.find("/rpc") != std::string::npos) return host;
  return trimTrailingSlashes(host) + "/transmission/rpc";
}

// Empty until a 409 has delivered an id. Waits while another call is in its HTTP exchange.
std::string TransmissionAdapter::SessionID() const {
  std::lock_guard lk(mu_);
  return sessionID_;
}

// The new config stays in place even when the check fails, so a later Ping tries the same daemon
// again. It calls pingLocked because `mu_` is not recursive and Ping would lock it a second time.
Status TransmissionAdapter::Initialize(const Context& ctx, const DownloadClientConfig& config) {
  std::lock_guard lk(mu_);
  cfg_ = config;
  tag_ = 0;
  sessionID_.clear();
  return pingLocked(ctx);
}

Status TransmissionAdapter::Ping(const Context& ctx) {
  std::lock_guard lk(mu_);
  return pingLocked(ctx);
}

// Requires `mu_` held. An answer below 400 also passes but leaves the stored session id unchanged;
// other errors, such as 401 for bad credentials, fail.
Status TransmissionAdapter::pingLocked(const Context& ctx) {
  client::Request req;
  req.url = rpcURL(cfg_.Host);
  // Without the session id: the daemon answers a GET that carries a valid one with 405.
  addBasicAuth(req.headers, cfg_.Username, cfg_.Password);
  auto resp = client_.Do(ctx, req);
  if (!resp) return fail(resp.error());
  if (resp->status == 409) {
    sessionID_ = resp->header(kSessionHeader);
    return ok();
  }
  if (resp->status >= 400) return fail(fmt::format("transmission rpc: {}", resp->status));
  return ok();
}

// Requires `mu_` held. The body is built once before the loop, so a resend carries the same tag.
Result<json::Json> TransmissionAdapter::rpcLocked(const Context& ctx, const std::string& method, json::Json arguments) {
  json::Json body = json::Json::object();
  body["method"] = method;
  body["arguments"] = std::move(arguments);
  body["tag"] = ++tag_;
  client::Request req;
  req.method = "POST";
  req.url = rpcURL(cfg_.Host);
  req.body = json::dump(body);
  Result<client::Response> resp;
  // A 409 hands out the session id to use; the second answer is final.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Rebuilt on each attempt so that the second one sends the id just taken from the 409.
    req.headers = {{"Content-Type", "application/json"}, {kSessionHeader, sessionID_}};
    addBasicAuth(req.headers, cfg_.Username, cfg_.Password);
    resp = client_.Do(ctx, req);
    if (!resp) return fail(resp.error());
    if (resp->status != 409) break;
    sessionID_ = resp->header(kSessionHeader);
  }
  // Also catches a second 409; the id from it is kept for the next call.
  if (resp->status >= 400) return fail(fmt::format("transmission rpc: {}", resp->status));
  auto doc = json::parse(resp->body);
  if (!doc || !doc->is_object()) return fail("transmission rpc: answer is not a JSON object");
  // The daemon reports a refused method in this field even under HTTP 200, so the status alone
  // does not prove success.
  const std::string result = doc->value("result", "");
  if (result != "success") return fail("transmission rpc: " + result);
  auto args = doc->find("arguments");
  // Absent arguments become an empty object, so callers can search the result without checking its
  // type.
  return args != doc->end() && args->is_object() ? *args : json::Json::object();
}

// Serves magnets and torrent URLs alike, since "filename" accepts both. A torrent the daemon
// already has yields its existing hash, not an error; an answer with neither key yields an empty
// string.
Result<std::string> TransmissionAdapter::addLocked(const Context& ctx, const std::string& link,
                                                   const std::string& savePath) {
  json::Json args = {{"filename", link}};
  if (!savePath.empty()) args["download-dir"] = savePath;
  auto got = rpcLocked(ctx, "torrent-add", std::move(args));
  if (!got) return fail(got.error());
  for (const char* key : {"torrent-added", "torrent-duplicate"})
    if (auto t = got->find(key); t != got->end() && t->is_object()) return t->value("hashString", "");
  return std::string();
}

Result<std::string> TransmissionAdapter::AddMagnet(const Context& ctx, const std::string& magnet,
                                                   const std::string& savePath) {
  std::lock_guard lk(mu_);
  return addLocked(ctx, magnet, savePath);
}

Result<std::string> TransmissionAdapter::AddTorrent(const Context& ctx, const std::string& torrentURL,
                                                    const std::string& savePath) {
  std::lock_guard lk(mu_);
  return addLocked(ctx, torrentURL, savePath);
}

// Null `ids` leaves the argument out, which makes the daemon return all torrents.
Result<std::vector<TorrentInfo>> TransmissionAdapter::getLocked(const Context& ctx, const json::Json* ids) {
  json::Json args = {{"fields",
                      {"hashString", "name", "status", "percentDone", "rateDownload", "rateUpload", "peersSendingToUs",
                       "peersGettingFromUs", "totalSize", "downloadDir", "addedDate", "labels"}}};
  if (ids) args["ids"] = *ids;
  auto got = rpcLocked(ctx, "torrent-get", std::move(args));
  if (!got) return fail(got.error());
  std::vector<TorrentInfo> out;
  if (auto list = got->find("torrents"); list != got->end() && list->is_array())
    for (const auto& t : *list)
      if (t.is_object()) out.push_back(infoOf(t));
  return out;
}

Result<std::vector<TorrentInfo>> TransmissionAdapter::List(const Context& ctx, const std::string& state) {
  std::lock_guard lk(mu_);
  auto list = getLocked(ctx, nullptr);
  if (!list) return list;
  // Filtering happens here, after infoOf has replaced the numeric status with the common state
  // words.
  return withState(std::move(*list), state);
}

Result<std::optional<TorrentInfo>> TransmissionAdapter::GetInfo(const Context& ctx, const std::string& id) {
  std::lock_guard lk(mu_);
  const json::Json ids = json::Json::array({id});
  auto list = getLocked(ctx, &ids);
  if (!list) return fail(list.error());
  // An unknown id is a success holding no value, which keeps it distinct from a failed call.
  if (list->empty()) return std::optional<TorrentInfo>();
  return std::optional<TorrentInfo>(std::move(list->front()));
}

// Keys in `extra` overwrite equal ones already set, so it must not contain "ids".
Status TransmissionAdapter::idsActionLocked(const Context& ctx, const std::string& method, const std::string& id,
                                            const json::Json* extra) {
  json::Json args = {{"ids", json::Json::array({id})}};
  if (extra) args.update(*extra);
  auto got = rpcLocked(ctx, method, std::move(args));
  if (!got) return fail(got.error());
  return ok();
}

Status TransmissionAdapter::Pause(const Context& ctx, const std::string& id) {
  std::lock_guard lk(mu_);
  return idsActionLocked(ctx, "torrent-stop", id, nullptr);
}

Status TransmissionAdapter::Resume(const Context& ctx, const std::string& id) {
  std::lock_guard lk(mu_);
  return idsActionLocked(ctx, "torrent-start", id, nullptr);
}

Status TransmissionAdapter::Remove(const Context& ctx, const std::string& id, bool deleteFiles) {
  std::lock_guard lk(mu_);
  const json::Json extra = {{"delete-local-data", deleteFiles}};
  return idsActionLocked(ctx, "torrent-remove", id, &extra);
}

}  // namespace corvanta::service
