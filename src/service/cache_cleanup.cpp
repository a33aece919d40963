#include "service/cache_cleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/fs/dir_stream.h"

namespace corvanta::service {

namespace {

Time modTime(const struct stat& st) {
  return Time::fromUnixNanos(int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + int64_t(st.st_mtim.tv_nsec));
}

// The names inside dir in byte order; empty when it cannot be read.
std::vector<std::string> sortedNames(const std::string& dir) {
  std::vector<std::string> names;
  fs::DirStream d(::opendir(dir.c_str()));
  if (!d) return names;
  while (auto* e = ::readdir(d.get())) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  d.reset();
  std::sort(names.begin(), names.end());
  return names;
}

struct NotedDir {
  std::string path;
  Time modified;  // as found, before the walk removed anything inside
};

}  // namespace

PruneResult walkAndPrune(const Context& ctx, const std::string& root, Time cutoff, const JobDirCheck& isJobDir) {
  PruneResult res;
  if (root.empty()) return res;
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return res;

  // Pre-order in lexical order: pending entries are kept on a stack, children pushed in reverse.
  std::vector<NotedDir> noted;
  std::vector<std::string> pending;
  auto pushChildren = [&pending](const std::string& dir) {
    auto names = sortedNames(dir);
    for (auto it = names.rbegin(); it != names.rend(); ++it) pending.push_back(dir + "/" + *it);
  };
  pushChildren(root);
  while (!pending.empty()) {
    if (ctx.cancelled()) return res;
    std::string path = std::move(pending.back());
    pending.pop_back();
    if (::lstat(path.c_str(), &st) != 0) continue;  // vanished or unreadable
    if (S_ISDIR(st.st_mode)) {
      noted.push_back({path, modTime(st)});
      pushChildren(path);
    } else if (S_ISREG(st.st_mode) && modTime(st) < cutoff) {
      if (::unlink(path.c_str()) == 0) ++res.filesRemoved;
    }
  }

  for (auto it = noted.rbegin(); it != noted.rend(); ++it) {
    if (ctx.cancelled()) return res;
    if (!(it->modified < cutoff)) continue;
    // Asked right before the removal: a job may have started since the walk.
    if (isJobDir && isJobDir(it->path)) continue;
    // rmdir refuses a folder that still holds anything, which is the emptiness rule.
    if (::rmdir(it->path.c_str()) == 0) ++res.dirsRemoved;
  }
  return res;
}

PruneResult cleanTranscodeCache(const Context& ctx, const std::string& cacheDir, Time now,
                                const JobDirCheck& isJobDir) {
  if (cacheDir.empty()) return {};
  return walkAndPrune(ctx, cacheDir + "/hls", now.add(-std::chrono::nanoseconds(kTranscodeCacheMaxAge)), isJobDir);
}

}  // namespace corvanta::service
