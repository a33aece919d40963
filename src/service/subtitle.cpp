/*
 * Looks up a media record, derives the video's folder from its path, and either lists the sidecar
 * subtitles found there or gives one of them back as WebVTT. Both operations reach the disk
 * through the confined file helpers, while the choice and conversion of formats is left to the
 * pure conversion functions.
 */
#include "service/subtitle.h"

#include <filesystem>

#include "repository/container.h"
#include "service/confined_files.h"

namespace corvanta::service {

SubtitleService::SubtitleService(log::Logger& log, repository::Container& repo) : log_(log), repo_(repo) {}

Result<std::vector<SubtitleTrack>> SubtitleService::Discover(const Context& ctx, std::string_view mediaID) const {
  auto media = repo_.Media.FindByID(ctx, mediaID);
  if (!media) return fail(media.error());
  if (!*media) return fail(ErrMediaNotFound);
  const std::string& path = (*media)->Path;
  const std::string root = absoluteClean(videoFolder(path));
  // The lister turns a folder outside root or an unreadable one into a skipped entry, so discovery
  // goes on with the remaining folders.
  return discoverSidecars(path, [&root](const std::string& folder) { return listConfined(root, folder); });
}

Status SubtitleService::Serve(const Context& ctx, std::string_view mediaID, std::string_view path,
                              std::string& out) const {
  auto media = repo_.Media.FindByID(ctx, mediaID);
  if (!media || !*media) return fail(ErrMediaNotFound);
  const std::string folder = videoFolder((*media)->Path);
  // Refuse what cannot be a subtitle before reading a byte: the path may name the video itself.
  if (path.find('\0') != std::string_view::npos || !isBelow(absoluteClean(folder), absoluteClean(path)))
    return fail(ErrPathEscape);
  if (!subtitleCodec(std::filesystem::path(std::string(path)).extension().string()))
    return fail(ErrUnsupportedSubtitleFormat);
  auto content = readConfined(folder, path, {ErrPathEscape, kMaxSubtitleBytes, ErrSubtitleTooLarge});
  if (!content) return fail(content.error());
  auto vtt = toWebVTT(absoluteClean(path), std::move(*content));
  if (!vtt) return fail(vtt.error());
  // Appending is the last step, so a failure in any check, the read or the conversion leaves out
  // as the caller passed it.
  out += *vtt;
  return ok();
}

}  // namespace corvanta::service
