#include "service/stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "config/config.h"
#include "platform/ascii_text.h"
#include "platform/fs/file_ops.h"
#include "platform/http/ctx.h"
#include "platform/http/file_server.h"
#include "platform/unique_fd.h"
#include "repository/container.h"
#include "service/errors.h"
#include "service/ffmpeg_args.h"
#include "service/hls_playlist.h"
#include "service/transcoder.h"

namespace corvanta::service {
namespace {

bool hasControl(std::string_view s) {
  for (unsigned char ch : s)
    if (ch < 0x20 || ch == 0x7f) return true;
  return false;
}

std::chrono::system_clock::time_point modTime(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Absolute and lexically cleaned, without a trailing separator.
std::string cleanAbsolute(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  if (ec) abs = p;
  auto s = abs.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool inside(const std::string& path, const std::string& folder) { return path.starts_with(folder + "/"); }

// The path with every symbolic link resolved; nullopt with errno set when it does not resolve.
std::optional<std::string> resolved(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// Serves an open descriptor with the standard rules; the handler's headers are kept.
Status serveOpen(http::Ctx& c, const std::string& name, const UniqueFd& file) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(fs::osError("stat", name, errno));
  if (!S_ISREG(st.st_mode)) return fail(Error(name + ": not a regular file"));
  http::serveContent(c, name, file.get(), st.st_size, modTime(st));
  return ok();
}

// The whole file behind an open descriptor.
Result<std::string> readAll(const std::string& name, const UniqueFd& file) {
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fs::osError("read", name, errno));
    if (n == 0) return text;
    text.append(buf, size_t(n));
  }
}

// Serves bytes made for this answer with the file-serving rules, dated like the file they came
// from: they go through an anonymous in-memory file so ranges and HEAD work as for any file.
Status serveBytes(http::Ctx& c, const std::string& name, const std::string& bytes,
                  std::chrono::system_clock::time_point modified) {
  UniqueFd mem(::memfd_create("playlist", MFD_CLOEXEC));
  if (!mem.valid()) return fail(fs::osError("memfd", name, errno));
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(mem.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fs::osError("write", name, errno));
    done += size_t(n);
  }
  http::serveContent(c, name, mem.get(), int64_t(bytes.size()), modified);
  return ok();
}

}  // namespace

StreamService::StreamService(const config::Config& cfg, log::Logger& log, repository::Container& repo,
                             TranscoderService& transcoder, std::chrono::milliseconds playlistWait)
    : cfg_(cfg), log_(log), repo_(repo), transcoder_(transcoder), playlistWait_(playlistWait) {}

Status StreamService::ServeFile(http::Ctx& c, const std::string& mediaID) {
  auto row = repo_.Media.FindByID(c.context(), mediaID);
  if (!row) return fail(row.error());
  if (!*row) return fail(ErrMediaNotFound);
  const model::Media& media = **row;

  if (!trimSpace(media.STRMURL).empty()) {
    // The address goes into a header as stored; a line break there would split the answer.
    if (hasControl(media.STRMURL)) return fail("invalid strm url");
    c.redirect(302, media.STRMURL);
    return ok();
  }

  UniqueFd file(::open(media.Path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fail(ErrMediaNotFound);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(fs::osError("stat", media.Path, errno));
  if (S_ISDIR(st.st_mode)) return fail(ErrMediaNotFound);
  c.setHeader("Accept-Ranges", "bytes");
  http::serveContent(c, media.Path, file.get(), st.st_size, modTime(st));
  return ok();
}

Status StreamService::ServeHLSPlaylist(http::Ctx& c, const std::string& mediaID, const std::string& segmentQuery) {
  auto playlist = transcoder_.EnsureJob(c.context(), mediaID);
  if (!playlist) return fail(playlist.error());
  // On a time-out the job keeps running, so the player's next request finds it.
  if (!transcoder_.WaitReady(c.context(), mediaID, playlistWait_)) return fail(ErrHLSNotReady);

  // ffmpeg replaces the playlist by renaming, so the descriptor always sees one whole version.
  UniqueFd file(::open(playlist->c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fail(fs::osError("open", *playlist, errno));
  c.setHeader("Content-Type", "application/vnd.apple.mpegurl");
  c.setHeader("Cache-Control", "no-cache");
  if (segmentQuery.empty()) return serveOpen(c, *playlist, file);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(fs::osError("stat", *playlist, errno));
  auto text = readAll(*playlist, file);
  if (!text) return fail(text.error());
  return serveBytes(c, *playlist, withSegmentQuery(*text, segmentQuery), modTime(st));
}

Status StreamService::ServeHLSSegment(http::Ctx& c, const std::string& mediaID, const std::string& segment) {
  if (!segment.starts_with("seg_") || !segment.ends_with(".ts") || segment.find('\0') != std::string::npos)
    return fail(ErrBadSegment);
  if (mediaID.find('\0') != std::string::npos) return fail(ErrPathEscape);

  const std::filesystem::path hlsRoot = std::filesystem::path(cfg_.Cache.CacheDir) / "hls";
  const std::string root = cleanAbsolute(hlsRoot);
  const std::string jobDir = cleanAbsolute(hlsJobDir(cfg_.Cache.CacheDir, mediaID));
  const std::string segPath = cleanAbsolute(std::filesystem::path(jobDir) / segment);
  if (!inside(segPath, jobDir) || !inside(jobDir, root)) return fail(ErrPathEscape);

  // The same two rules once symbolic links are followed: a link in the job folder, or a job
  // folder that is a link, must not lead anywhere else.
  auto realRoot = resolved(root);
  auto realJob = realRoot ? resolved(jobDir) : std::nullopt;
  auto realSeg = realJob ? resolved(segPath) : std::nullopt;
  if (!realSeg) return fail(fs::osError("open", segPath, errno));
  if (!inside(*realJob, *realRoot) || !inside(*realSeg, *realJob)) return fail(ErrPathEscape);

  // O_NOFOLLOW: a link put in place after the check is refused, not followed.
  UniqueFd file(::open(realSeg->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) {
    if (errno == ELOOP) return fail(ErrPathEscape);
    return fail(fs::osError("open", segPath, errno));
  }
  c.setHeader("Content-Type", "video/mp2t");
  c.setHeader("Cache-Control", "public, max-age=3600");
  return serveOpen(c, segPath, file);
}

}  // namespace corvanta::service
