#pragma once
// SubtitleService: the sidecar subtitle files of a media record (beside the video or in its
// "subs", "Subs", "sub" and ".sub" folders) and their text as WebVTT. The path a client sends
// back to Serve is outside input: it is served only when the file it names, after resolving
// "..", symbolic links and the like, lies below the video's folder.
//
// Owned by the service container. Holds no mutable state (files are read per request), so
// any number of workers may call it at once.
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "service/errors.h"
#include "service/subtitle_convert.h"

namespace corvanta::log { class Logger; }
namespace corvanta::repository { struct Container; }

namespace corvanta::service {

inline const Error ErrSubtitleTooLarge = Error::named("subtitle file too large");
// Larger files are refused unread: no real subtitle track comes near it.
inline constexpr size_t kMaxSubtitleBytes = 10 << 20;

class SubtitleService {
 public:
  SubtitleService(log::Logger& log, repository::Container& repo);

  // The record's sidecar tracks in discovery order; empty when there are none. A database
  // error is returned as is; no live record gives ErrMediaNotFound. Folders that cannot be
  // read are skipped, and so are files whose real location is outside the video's folder
  // (Serve would refuse them).
  Result<std::vector<SubtitleTrack>> Discover(const Context& ctx, std::string_view mediaID) const;

  // Appends the WebVTT text of the subtitle file at `path` to `out`, only on success.
  // Errors: ErrMediaNotFound (no record, or the lookup failed), ErrPathEscape,
  // ErrUnsupportedSubtitleFormat (known from the name, before anything is opened),
  // ErrSubtitleTooLarge (over kMaxSubtitleBytes, known before anything is read), the open or
  // read failure ("open <path>: <reason>").
  Status Serve(const Context& ctx, std::string_view mediaID, std::string_view path, std::string& out) const;

 private:
  log::Logger& log_;
  repository::Container& repo_;
};

}  // namespace corvanta::service
