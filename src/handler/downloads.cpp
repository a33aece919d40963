/*
 * Serves the download queue and a task overview by turning service results into JSON. The tasks
 * and the torrents are separate parts of the answer because the torrent list may be unavailable:
 * it then becomes null and the rest still goes out with 200.
 */
#include "handler/downloads.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "model/json_form.h"
#include "platform/http/bind.h"
#include "service/audit.h"
#include "service/downloads.h"
#include "service/transcoder.h"

namespace corvanta::handler {

namespace {

json::Json torrentsJSON(const std::optional<std::vector<service::QBitTorrent>>& torrents) {
  return torrents ? service::toJSON(*torrents) : json::Json(nullptr);
}

}  // namespace

void listDownloadsHandler(service::DownloadService& downloads, http::Ctx& c) {
  auto list = downloads.List(c.context());
  if (!list) return PlainError(c, 500, list.error().message());
  json::Json body = json::Json::object();
  body["tasks"] = model::toJson(list->Tasks);
  body["torrents"] = torrentsJSON(list->Torrents);
  c.json(200, body);
}

void addDownloadHandler(service::DownloadService& downloads, const service::AuditService& audit, http::Ctx& c) {
  std::string url, savePath;
  auto st = http::Binder("addDownloadReq")
                .field("url", &url, {http::required()})
                .named("URL")
                .field("save_path", &savePath)
                .bind(c.body());
  if (!st) return PlainError(c, 400, st.error().message());
  // One id serves both the new task and its audit entry, so the two name the same user.
  const std::string userID = toString(c, "ctx_user_id");
  auto task = downloads.AddDownload(c.context(), userID, url, savePath);
  if (!task) return PlainError(c, 400, task.error().message());
  // Reached only when the task was added, so a refused request leaves no entry here.
  audit.Record(c.context(), userID, "download.add", url, c.clientIP(), "");
  c.json(200, model::toJson(*task));
}

void deleteDownloadHandler(service::DownloadService& downloads, http::Ctx& c) {
  // Only the exact text "true" asks for the files to go too; delete_files=1 passes false.
  const bool withFiles = c.query("delete_files") == "true";
  if (auto st = downloads.Delete(c.context(), c.param("hash"), withFiles); !st)
    return PlainError(c, 500, st.error().message());
  c.noBody(204);
}

void reloadDownloadConfigHandler(service::DownloadService& downloads, http::Ctx& c) {
  (void)downloads.ReloadConfig(c.context());
  c.noBody(204);
}

void tasksHandler(const service::TranscoderService& transcoder, service::DownloadService* downloads, http::Ctx& c) {
  json::Json body = json::Json::object();
  body["transcodes"] = service::toJSON(transcoder.Active());
  // The pointer may be null, so it is tested before use; that case and an unreadable list both
  // give null.
  body["torrents"] = downloads ? torrentsJSON(downloads->Torrents(c.context())) : json::Json(nullptr);
  c.json(200, body);
}

}  // namespace corvanta::handler
