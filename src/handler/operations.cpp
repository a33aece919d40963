/*
 * Exposes the maintenance services (statistics, files, storage, duplicates, backups, organizing)
 * as routes that make one service call each. The result is either turned to JSON or answered as an
 * error with the service's own message. The handlers share no state and differ mainly in the
 * status they give a failure: 500 in most, 400 for deleting or restoring a backup and for
 * organizing one record, 403 for a path out of bounds.
 */
#include "handler/operations.h"

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "handler/media.h"
#include "handler/response.h"
#include "service/backup.h"
#include "service/duplicate.h"
#include "service/filemanager.h"
#include "service/organizer.h"
#include "service/stats.h"
#include "service/storage.h"

namespace corvanta::handler {

void statsHandler(const config::Config& cfg, service::StatsService& stats, http::Ctx& c) {
  auto snap = stats.Compute(c.context(), cfg.App.DataDir);
  if (!snap) return PlainError(c, 500, snap.error().message());
  // The snapshot arrives as finished JSON text, so it is sent as it is and the content type has to
  // be named here.
  c.data(200, "application/json; charset=utf-8", service::toJsonText(*snap));
}

void browseFilesHandler(const service::FileManagerService& fileManager, http::Ctx& c) {
  const auto max = c.queryOpt("max");
  // An absent "max" asks for 1000 entries. One that is present but empty or not a number reaches
  // List as 0, by the rules of queryNumber.
  auto listing = fileManager.List(c.context(), c.query("path"), queryNumber(max ? *max : "1000"));
  // Tested before the general failure, which would turn this refusal into a 500.
  if (!listing && is(listing.error(), service::ErrPathOutOfBounds))
    return PlainError(c, 403, listing.error().message());
  if (!listing) return PlainError(c, 500, listing.error().message());
  c.json(200, service::toJson(*listing));
}

void storageHandler(const service::StorageService& storage, http::Ctx& c) {
  auto b = storage.Compute(c.context());
  if (!b) return PlainError(c, 500, b.error().message());
  c.json(200, service::toJson(*b));
}

void detectDuplicatesHandler(const service::DuplicateService& duplicate, http::Ctx& c) {
  auto report = duplicate.Detect(c.context(), c.query("library_id"));
  if (!report) return PlainError(c, 500, report.error().message());
  c.json(200, service::toJson(*report));
}

void unmarkDuplicatesHandler(const service::DuplicateService& duplicate, http::Ctx& c) {
  auto n = duplicate.Unmark(c.context(), c.query("library_id"));
  if (!n) return PlainError(c, 500, n.error().message());
  // Reports the value Unmark returned; zero is still a success and answers 200.
  c.json(200, json::Json{{"unmarked", *n}});
}

void listBackupsHandler(const service::BackupService& backup, http::Ctx& c) {
  auto list = backup.List();
  if (!list) return PlainError(c, 500, list.error().message());
  // Starts as null and becomes an array at the first push_back, so having no backups answers
  // {"items": null} and not an empty array.
  json::Json items = nullptr;
  for (const auto& b : *list) items.push_back(service::toJson(b));
  c.json(200, json::Json{{"items", items}});
}

void createBackupHandler(const service::BackupService& backup, http::Ctx& c) {
  auto made = backup.Create(c.context());
  if (!made) return PlainError(c, 500, made.error().message());
  c.json(200, service::toJson(*made));
}

void deleteBackupHandler(const service::BackupService& backup, http::Ctx& c) {
  // The backup is named by the "filename" query key, not by a part of the path.
  if (auto st = backup.Delete(c.query("filename")); !st) return PlainError(c, 400, st.error().message());
  c.noBody(204);
}

void restoreBackupHandler(const service::BackupService& backup, http::Ctx& c) {
  if (auto st = backup.Restore(c.context(), c.query("filename")); !st) return PlainError(c, 400, st.error().message());
  // A success does not mean that the restored data is in use yet, so the message has to tell the
  // client about the restart.
  c.json(200, json::Json{{"message", "restored — restart the server to apply"}});
}

void organizeMediaHandler(const service::OrganizerService& organizer, http::Ctx& c) {
  auto target = organizer.OrganizeMedia(c.context(), c.param("id"));
  // A failure for one record is treated as a bad request, while organizeLibraryHandler answers 500
  // for a whole library.
  if (!target) return PlainError(c, 400, target.error().message());
  c.json(200, json::Json{{"path", *target}});
}

void organizeLibraryHandler(const service::OrganizerService& organizer, http::Ctx& c) {
  auto res = organizer.OrganizeLibrary(c.context(), c.param("id"));
  if (!res) return PlainError(c, 500, res.error().message());
  c.json(200, service::toJson(*res));
}

}  // namespace corvanta::handler
