#pragma once
// Route handlers of the download queue and the task overview, in the plain convention
// ({"error": text} on failure). They hold references to services owned by the service
// container and keep no state; any number may run at once.
#include "platform/http/ctx.h"

namespace corvanta::service {
class Container;
class DownloadService;
class TranscoderService;
}  // namespace corvanta::service

namespace corvanta::handler {

// GET /api/downloads: {"tasks": every row, newest first, "torrents": the list or null}.
http::HandlerFunc listDownloadsHandler(service::Container& svc);
// POST /api/downloads {"url", "save_path"}: the new row; 400 with the error text. Audited as
// "download.add".
http::HandlerFunc addDownloadHandler(service::Container& svc);
// DELETE /api/downloads/:hash[?delete_files=true]: 204; 500 with the error text.
http::HandlerFunc deleteDownloadHandler(service::Container& svc);
// POST /api/downloads/reload: 204.
http::HandlerFunc reloadDownloadConfigHandler(service::Container& svc);
// GET /api/tasks: {"transcodes": the running jobs, "torrents": the list, null when the Web UI
// cannot be read or no download queue is given}; never fails.
http::HandlerFunc tasksHandler(service::TranscoderService& transcoder, service::DownloadService* downloads);

}  // namespace corvanta::handler
