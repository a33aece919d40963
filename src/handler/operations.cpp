#include "handler/operations.h"

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "handler/media.h"
#include "handler/response.h"
#include "service/backup.h"
#include "service/container.h"
#include "service/duplicate.h"
#include "service/filemanager.h"
#include "service/organizer.h"
#include "service/stats.h"
#include "service/storage.h"

namespace corvanta::handler {

http::HandlerFunc statsHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto snap = svc.Stats.Compute(c.context(), svc.Cfg.App.DataDir);
    if (!snap) return PlainError(c, 500, snap.error().message());
    c.data(200, "application/json; charset=utf-8", service::toJsonText(*snap));
  };
}

http::HandlerFunc browseFilesHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    const auto max = c.queryOpt("max");
    auto listing = svc.FileManager.List(c.context(), c.query("path"), queryNumber(max ? *max : "1000"));
    if (!listing && is(listing.error(), service::ErrPathOutOfBounds))
      return PlainError(c, 403, listing.error().message());
    if (!listing) return PlainError(c, 500, listing.error().message());
    c.json(200, service::toJson(*listing));
  };
}

http::HandlerFunc storageHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto b = svc.Storage.Compute(c.context());
    if (!b) return PlainError(c, 500, b.error().message());
    c.json(200, service::toJson(*b));
  };
}

http::HandlerFunc detectDuplicatesHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto report = svc.Duplicate.Detect(c.context(), c.query("library_id"));
    if (!report) return PlainError(c, 500, report.error().message());
    c.json(200, service::toJson(*report));
  };
}

http::HandlerFunc unmarkDuplicatesHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto n = svc.Duplicate.Unmark(c.context(), c.query("library_id"));
    if (!n) return PlainError(c, 500, n.error().message());
    c.json(200, json::Json{{"unmarked", *n}});
  };
}

http::HandlerFunc listBackupsHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto list = svc.Backup.List();
    if (!list) return PlainError(c, 500, list.error().message());
    json::Json items = nullptr;
    for (const auto& b : *list) items.push_back(service::toJson(b));
    c.json(200, json::Json{{"items", items}});
  };
}

http::HandlerFunc createBackupHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto made = svc.Backup.Create(c.context());
    if (!made) return PlainError(c, 500, made.error().message());
    c.json(200, service::toJson(*made));
  };
}

http::HandlerFunc deleteBackupHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    if (auto st = svc.Backup.Delete(c.query("filename")); !st) return PlainError(c, 400, st.error().message());
    c.noBody(204);
  };
}

http::HandlerFunc restoreBackupHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    if (auto st = svc.Backup.Restore(c.context(), c.query("filename")); !st)
      return PlainError(c, 400, st.error().message());
    c.json(200, json::Json{{"message", "restored — restart the server to apply"}});
  };
}

http::HandlerFunc organizeMediaHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto target = svc.Organizer.OrganizeMedia(c.context(), c.param("id"));
    if (!target) return PlainError(c, 400, target.error().message());
    c.json(200, json::Json{{"path", *target}});
  };
}

http::HandlerFunc organizeLibraryHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto res = svc.Organizer.OrganizeLibrary(c.context(), c.param("id"));
    if (!res) return PlainError(c, 500, res.error().message());
    c.json(200, service::toJson(*res));
  };
}

}  // namespace corvanta::handler
