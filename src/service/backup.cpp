/*
 * Makes, lists, deletes and restores database copies in the backup folder. Create lets SQLite
 * write the copy itself, so it can run while the server is working. Delete and Restore pass the
 * name they are given through namedFile and then check with lstat what kind of file it is. Restore
 * prepares everything it can before retiring the database handle, then swaps files by renaming, so
 * an error on the way can be undone on disk. The retired handle is not brought back by that undo.
 */
#include "service/backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "config/config.h"
#include "database/db.h"
#include "platform/fs/file_ops.h"
#include "platform/log/logger.h"

namespace corvanta::service {

namespace {

// How long a restore waits for running statements to hand their connections back.
constexpr auto kRetireWait = std::chrono::seconds(30);

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Time modified(const struct stat& st) {
  return Time::fromUnixNanos(int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
}

}  // namespace

json::Json toJson(const BackupInfo& b) {
  return {{"filename", b.Filename}, {"path", b.Path}, {"size", b.Size}, {"created_at", json::time(b.CreatedAt)}};
}

std::string backupFileName(Time t) {
  const time_t sec = time_t(t.unixNanos() / 1'000'000'000);
  struct tm lt {};
  localtime_r(&sec, &lt);
  // The name takes 27 characters and a terminator, so 40 bytes are enough for a four-digit year.
  char buf[40];
  std::strftime(buf, sizeof buf, "corvanta_%Y%m%d_%H%M%S.db", &lt);
  return buf;
}

BackupService::BackupService(const config::Config& cfg, log::Logger& log, std::shared_ptr<database::Db> db)
    : cfg_(cfg), log_(log), db_(std::move(db)) {}

std::string BackupService::backupDir() const { return (std::filesystem::path(cfg_.App.DataDir) / "backups").string(); }

Result<BackupInfo> BackupService::Create(const Context& ctx) const {
  std::error_code ec;
  // Made once with 0755 whatever the umask; a folder that exists keeps its mode.
  if (std::filesystem::create_directories(backupDir(), ec)) ::chmod(backupDir().c_str(), 0755);
  if (ec) return fail(fs::osError("mkdir", backupDir(), ec.value()));
  // Names are only as fine as one second, so a second backup within the same second gets the same
  // name and is refused by VACUUM INTO.
  const std::string name = backupFileName(Time::now());
  const std::string path = (std::filesystem::path(backupDir()) / name).string();
  if (auto r = db_->exec(ctx, "VACUUM INTO ?", {path}); !r) return fail(wrap("VACUUM INTO failed", r.error()));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(fs::osError("stat", path, errno));
  log_.info("backup created", {{"path", path}, {"size", int64_t(st.st_size)}});
  return BackupInfo{name, path, int64_t(st.st_size), modified(st)};
}

Result<std::vector<BackupInfo>> BackupService::List() const {
  std::vector<BackupInfo> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(backupDir(), ec), end;
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return fail(fs::osError("open", backupDir(), ec.value()));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(fs::osError("read", backupDir(), ec.value()));
    const std::string name = it->path().filename().string();
    struct stat st {};
    // An entry that disappears between the directory read and lstat is skipped instead of failing
    // the whole listing.
    if (!endsWith(name, ".db") || ::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    out.push_back({name, it->path().string(), int64_t(st.st_size), modified(st)});
  }
  std::stable_sort(out.begin(), out.end(), [](const BackupInfo& a, const BackupInfo& b) {
    return a.CreatedAt.unixNanos() > b.CreatedAt.unixNanos();
  });
  return out;
}

// Without a slash the name cannot leave the folder. ".." is refused anywhere, so "a..db" fails
// too. A NUL byte is refused because c_str() would end there and the system calls would see a
// shorter name than the one checked. The name "." passes here, but the callers' regular-file
// checks stop it.
Result<std::string> BackupService::namedFile(const std::string& filename) const {
  if (filename.empty() || filename.find('/') != std::string::npos || filename.find("..") != std::string::npos ||
      filename.find('\0') != std::string::npos)
    return fail(ErrInvalidBackupName);
  return (std::filesystem::path(backupDir()) / filename).string();
}

Status BackupService::Delete(const std::string& filename) const {
  auto path = namedFile(filename);
  if (!path) return fail(path.error());
  struct stat st {};
  // Only regular files: never a folder, nor a link pointing somewhere else.
  if (::lstat(path->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(ErrInvalidBackupName);
  // A missing file gets past the check above and is reported here through unlink's errno.
  if (::unlink(path->c_str()) != 0) return fail(fs::osError("remove", *path, errno));
  return ok();
}

Status BackupService::Restore(const Context& ctx, const std::string& filename) const {
  auto path = namedFile(filename);
  if (!path) return fail(path.error());
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("backup not found: " + filename);

  const std::string live = cfg_.Database.DBPath;
  const std::string before = live + ".before_restore";
  // The copy is made while the database still serves, so the window in which the server has
  // neither file in place is two renames long.
  auto staged = fs::copyBeside(*path, live, 0644);
  // Up to this point nothing has changed for the running server, so a missing backup or a full
  // disk costs only the attempt.
  if (!staged) return fail(staged.error());
  auto retireCtx = Context::withTimeout(ctx, kRetireWait);
  if (auto retired = db_->retire(retireCtx); !retired) {
    ::unlink(staged->c_str());
    return fail(wrap("close database", retired.error()));
  }
  // ENOENT is accepted: with no live file there is nothing to set aside, and the backup can still
  // be put in place.
  if (::rename(live.c_str(), before.c_str()) != 0 && errno != ENOENT) {
    // The error is built before the cleanup, because unlink may overwrite errno.
    auto err = fs::osError("rename", live, errno);
    ::unlink(staged->c_str());
    return fail(err);
  }
  // On failure the staged copy is dropped and the file set aside goes back to its old name.
  if (::rename(staged->c_str(), live.c_str()) != 0) {
    auto err = fs::osError("rename", *staged, errno);
    ::unlink(staged->c_str());
    ::rename(before.c_str(), live.c_str());
    return fail(err);
  }
  (void)fs::syncDir(std::filesystem::path(live).parent_path().string());
  // The old -wal and -shm files belong to the replaced database; SQLite must not find them beside
  // the restored one. The file set aside goes as well, so after a successful restore the previous
  // database is gone.
  for (const auto& leftover : {before, live + "-wal", live + "-shm"}) ::unlink(leftover.c_str());
  log_.warn("database restored from backup — restart the server", {{"backup", filename}});
  return ok();
}

}  // namespace corvanta::service
