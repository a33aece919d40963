/*
 * Lists folders for a browser and decides which paths it may show. List gathers the permitted
 * roots anew on every call, tests the asked path against them, opens the folder, tests the opened
 * folder once more, and then reads names and details through that one descriptor, so what it lists
 * belongs to the folder that passed. Both tests go through withinResolvedRoots, which expects its
 * path to be resolved already and resolves the roots itself. toJson turns the result into the
 * reply.
 */
#include "service/filemanager.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "config/config.h"
#include "platform/ascii_text.h"
#include "platform/fs/dir_stream.h"
#include "platform/fs/file_ops.h"
#include "platform/log/logger.h"
#include "repository/container.h"
#include "service/confined_files.h"

namespace corvanta::service {

namespace {

// Links resolved as far as the path exists; the rest is kept as written.
std::string resolved(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(path, ec);
  // If resolving fails, the path is compared as written instead of ending the call.
  return ec ? path : absoluteClean(p.string());
}

bool sameOrBelow(const std::string& root, const std::string& path) { return path == root || isBelow(root, path); }

bool withinResolvedRoots(const std::string& realPath, const std::map<std::string, std::string>& roots) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const auto& r) { return sameOrBelow(resolved(r.second), realPath); });
}

// The names of an open folder in byte order; the descriptor stays the caller's.
Result<std::vector<std::string>> sortedNames(int dirFd, const std::string& path) {
  fs::DirStream dir = fs::listingOf(dirFd);
  if (!dir) return fail(fs::osError("open", path, errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and leaves errno alone at the end, so
  // errno is cleared before each call to tell the two apart.
  errno = 0;
  while (auto* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  // Saved before the stream is closed, since closing may change errno.
  const int err = errno;
  dir.reset();
  if (err != 0) return fail(fs::osError("readdirent", path, err));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

json::Json toJson(const Listing& l) {
  json::Json out = {{"path", l.Path}};
  if (!l.Parent.empty()) out["parent"] = l.Parent;
  if (!l.Roots.empty()) {
    json::Json roots = json::Json::array();
    for (const auto& r : l.Roots) roots.push_back({{"label", r.Label}, {"path", r.Path}});
    out["roots"] = std::move(roots);
  }
  // Starts as null, which the first push_back turns into an array; an empty folder therefore gives
  // "entries": null.
  json::Json entries = nullptr;
  for (const auto& e : l.Entries)
    entries.push_back({{"name", e.Name}, {"path", e.Path}, {"is_dir", e.IsDir}, {"size", e.Size}, {"modified", e.Modified}});
  out["entries"] = std::move(entries);
  return out;
}

bool withinAllowed(const std::string& path, const std::map<std::string, std::string>& roots) {
  return withinResolvedRoots(resolved(absoluteClean(path)), roots);
}

FileManagerService::FileManagerService(const config::Config& cfg, log::Logger& log, repository::Container& repo)
    : cfg_(cfg), log_(log), repo_(repo) {}

std::map<std::string, std::string> FileManagerService::allowedRoots(const Context& ctx) const {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"data", cfg_.App.DataDir},     {"cache", cfg_.Cache.CacheDir}, {"movies", cfg_.Media.MoviesDir},
      {"tv", cfg_.Media.TVDir},       {"anime", cfg_.Media.AnimeDir},
  };
  // When the library query fails, the configured folders still serve as roots.
  if (auto libs = repo_.Library.List(ctx))
    for (const auto& lib : *libs) pairs.emplace_back("library:" + lib.Name, lib.Path);
  std::map<std::string, std::string> roots;
  for (const auto& [label, folder] : pairs) {
    if (folder.empty() || folder.find('\0') != std::string::npos) continue;
    const std::string abs = absoluteClean(folder);
    std::error_code ec;
    if (!std::filesystem::exists(abs, ec)) continue;
    roots[label] = abs;  // a later pair of the same label wins
  }
  return roots;
}

Result<Listing> FileManagerService::List(const Context& ctx, const std::string& path, int64_t max) const {
  const auto roots = allowedRoots(ctx);
  Listing out;
  std::set<std::string> folders;
  // A folder reached under two labels is offered once, under the label that sorts first: "data"
  // wins over "library:Films".
  for (const auto& [label, folder] : roots)  // the map is in label order already
    if (folders.insert(folder).second) out.Roots.push_back({label, folder});
  if (path.empty()) return out;
  if (path.find('\0') != std::string::npos) return fail(ErrPathOutOfBounds);

  const std::string abs = absoluteClean(path);
  if (!withinResolvedRoots(resolved(abs), roots)) return fail(ErrPathOutOfBounds);
  UniqueFd dir(::open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(fs::osError("open", abs, errno));
  // A link swapped in after the check above would show here.
  auto opened = fs::openedPath(dir.get());
  if (!opened || !withinResolvedRoots(*opened, roots)) return fail(ErrPathOutOfBounds);
  const int dirFd = dir.get();
  auto names = sortedNames(dirFd, abs);
  if (!names) return fail(names.error());

  out.Path = abs;
  const std::string parent = std::filesystem::path(abs).parent_path().string();
  // The parent of "/" is "/" itself, hence the first test; the second leaves Parent empty at the
  // top of a root unless another root holds it.
  if (parent != abs && withinAllowed(parent, roots)) out.Parent = parent;

  // An out-of-range max gives the default and is not clamped: 0 and 5001 both mean 1000.
  const int64_t limit = max >= 1 && max <= kMaxListLimit ? max : kDefaultListLimit;
  // Skipped names use up the limit too: with max 10 and four dot names among the first ten, at
  // most six entries come back.
  const size_t examined = std::min(names->size(), size_t(limit));
  for (size_t i = 0; i < examined; ++i) {
    const std::string& name = (*names)[i];
    struct stat st {};
    // Links are not followed, so one to a folder shows with IsDir false and its own size; a name
    // that vanished since the listing is passed over.
    if (name.starts_with('.') || ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.Entries.push_back({name, (std::filesystem::path(abs) / name).string(), S_ISDIR(st.st_mode),
                           int64_t(st.st_size), int64_t(st.st_mtim.tv_sec)});
  }
  // Stable, so names that differ only in case keep their byte order: "A" before "a".
  std::stable_sort(out.Entries.begin(), out.Entries.end(), [](const Entry& a, const Entry& b) {
    if (a.IsDir != b.IsDir) return a.IsDir;
    return toLowerASCII(a.Name) < toLowerASCII(b.Name);
  });
  return out;
}

}  // namespace corvanta::service
