#pragma once
// Route functions of the download queue and the task overview, in the plain convention
// ({"error": text} on failure). They keep no state; any number may run at once.
#include "platform/http/ctx.h"

namespace corvanta::service {
class AuditService;
class DownloadService;
class TranscoderService;
}  // namespace corvanta::service

namespace corvanta::handler {

// GET /api/downloads: {"tasks": every row, newest first, "torrents": the list or null}.
void listDownloadsHandler(service::DownloadService& downloads, http::Ctx& c);
// POST /api/downloads {"url", "save_path"}: the new row; 400 with the error text. Audited as
// "download.add".
void addDownloadHandler(service::DownloadService& downloads, const service::AuditService& audit, http::Ctx& c);
// DELETE /api/downloads/:hash[?delete_files=true]: 204; 500 with the error text.
void deleteDownloadHandler(service::DownloadService& downloads, http::Ctx& c);
// POST /api/downloads/reload: 204.
void reloadDownloadConfigHandler(service::DownloadService& downloads, http::Ctx& c);
// GET /api/tasks: {"transcodes": the running jobs, "torrents": the list, null when the Web UI
// cannot be read or no download queue is given}; never fails.
void tasksHandler(const service::TranscoderService& transcoder, service::DownloadService* downloads, http::Ctx& c);

}  // namespace corvanta::handler
