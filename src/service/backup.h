#pragma once
// BackupService: consistent copies of the live SQLite database (VACUUM INTO) in the backups
// folder under the data directory, their listing and removal, and putting one back in place
// of the live database file. A restore first takes the database handle out of service
// (checkpoint, every connection closed), so no write can land in the file being replaced or
// in its write-ahead log; from then on every statement fails until the server is restarted,
// which opens the restored file.
//
// Owned by the service container; holds no state of its own beyond its collaborators, so any
// thread may call any method. Names given to Delete and Restore come from outside: they must
// name a regular file directly inside the backup folder.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "platform/time.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}
namespace corvanta::database {
class Db;
}

namespace corvanta::service {

inline const Error ErrInvalidBackupName = Error::named("invalid filename");

struct BackupInfo {
  std::string Filename;
  std::string Path;
  int64_t Size = 0;
  Time CreatedAt;  // the file's modification time
};
json::Json toJson(const BackupInfo& b);

class BackupService {
 public:
  BackupService(const config::Config& cfg, log::Logger& log, std::shared_ptr<database::Db> db);

  std::string backupDir() const;
  // A new corvanta_YYYYMMDD_HHMMSS.db (local time); fails when that name exists already.
  Result<BackupInfo> Create(const Context& ctx) const;
  // Files ending in ".db", newest first; a missing folder gives an empty list.
  Result<std::vector<BackupInfo>> List() const;
  Status Delete(const std::string& filename) const;
  // Retires the database handle, then replaces the live file with the backup.
  Status Restore(const Context& ctx, const std::string& filename) const;

 private:
  // The backup's full path once the name passed the rules; errors for the name itself.
  Result<std::string> namedFile(const std::string& filename) const;

  const config::Config& cfg_;
  log::Logger& log_;
  std::shared_ptr<database::Db> db_;
};

// "corvanta_" + local time as YYYYMMDD_HHMMSS + ".db".
std::string backupFileName(Time t);

}  // namespace corvanta::service
