#pragma once
// Route functions of the operations area: database backups, duplicate detection, the library
// organizer, the file browser, the storage breakdown and the dashboard statistics. Plain
// convention answers.
#include "platform/http/ctx.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::service {
class BackupService;
class DuplicateService;
class FileManagerService;
class OrganizerService;
class StatsService;
class StorageService;
}  // namespace corvanta::service

namespace corvanta::handler {

void statsHandler(const config::Config& cfg, service::StatsService& stats, http::Ctx& c);
void browseFilesHandler(const service::FileManagerService& fileManager, http::Ctx& c);
void storageHandler(const service::StorageService& storage, http::Ctx& c);
void detectDuplicatesHandler(const service::DuplicateService& duplicate, http::Ctx& c);
void unmarkDuplicatesHandler(const service::DuplicateService& duplicate, http::Ctx& c);
void listBackupsHandler(const service::BackupService& backup, http::Ctx& c);
void createBackupHandler(const service::BackupService& backup, http::Ctx& c);
void deleteBackupHandler(const service::BackupService& backup, http::Ctx& c);
void restoreBackupHandler(const service::BackupService& backup, http::Ctx& c);
void organizeMediaHandler(const service::OrganizerService& organizer, http::Ctx& c);
void organizeLibraryHandler(const service::OrganizerService& organizer, http::Ctx& c);

}  // namespace corvanta::handler
