#pragma once
// The pure part of the subtitle service: which sidecar files belong to a video (given the
// listings of the folders searched), the language guessed from a file name, and the
// conversions of SubRip and ASS/SSA text to WebVTT. No file access here; the service lists the
// folders and reads the files. Stateless; safe to call from any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json/json.h"

namespace corvanta::service {

inline const Error ErrUnsupportedSubtitleFormat = Error::named("unsupported subtitle format");

struct SubtitleTrack {
  std::string Lang;   // lower case; "und" when the name gives nothing
  std::string Label;  // the same text as Lang
  std::string Path;   // full path on the server, passed back to the serve route
  std::string URL;    // always empty
  std::string Codec;  // "srt", "vtt", "ass" or "ssa"
  bool operator==(const SubtitleTrack&) const = default;
};

// {"lang", "label", "path", "url", "codec"}
json::Json toJSON(const SubtitleTrack& t);

// extToCodec: ".srt", ".vtt", ".ass", ".ssa" in any letter case; nullopt for anything else.
std::optional<std::string> subtitleCodec(std::string_view extension);

// The language tag from a subtitle name (without extension) next to a video base name.
std::string detectLang(std::string_view name, std::string_view base);

std::string srtToVTT(std::string_view text);
std::string assToVTT(std::string_view text);
// An ASS time (H:MM:SS.cc) as a WebVTT time (HH:MM:SS.ccc); other shapes come back trimmed.
std::string normaliseTimecode(std::string_view t);

// The WebVTT text for a subtitle file's content, chosen by the file's extension.
Result<std::string> toWebVTT(std::string_view path, std::string content);

// ---- sidecar discovery ----

struct DirEntry {
  std::string Name;
  bool IsDir = false;
};
// The entries of a folder, in any order; nullopt when it cannot be read.
using ListDir = std::function<std::optional<std::vector<DirEntry>>(const std::string& folder)>;

// The folder of a path ("." when it has none) and its file name without extension.
std::string videoFolder(std::string_view videoPath);
std::string videoBaseName(std::string_view videoPath);
// The folders searched for a video, in order: its own, then "subs", "Subs", "sub", ".sub".
std::vector<std::string> sidecarFolders(std::string_view videoPath);
// The tracks of a video in discovery order: each folder of sidecarFolders, entries in byte
// order of their names, files only. In the video's own folder a file must start with the
// video's base name (compared in lower case); in the sub-folders every subtitle file counts.
std::vector<SubtitleTrack> discoverSidecars(std::string_view videoPath, const ListDir& listDir);

}  // namespace corvanta::service
