/*
 * Finds the subtitle files that belong to a video and rewrites SubRip and ASS/SSA text as WebVTT,
 * working on strings and on folder listings supplied by the caller. Discovery derives a base name
 * and candidate folders from the video path, filters the listings by extension and name, and reads
 * a language from the rest of the file name. Conversion is a separate path: toWebVTT picks a
 * converter by extension. Both paths share the split helper, whose pieces are views into the text
 * they were cut from.
 */
#include "service/subtitle_convert.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "service/episode_parser.h"

namespace corvanta::service {

namespace {

// Matches a final tag of two or three letters with an optional region of two to four: ".en",
// ".zh-CN" and ".zh-Hans" fit, ".forced" does not. The static is compiled on the first call and
// shared afterwards.
const RE2& langTag() {
  static const RE2 re(R"((?i)\.([a-z]{2,3}(?:[-_][a-z]{2,4})?)$)");
  return re;
}

const RE2& assTag() {
  static const RE2 re(R"(\{[^}]*\})");
  return re;
}

constexpr std::array<std::string_view, 4> kSubFolders{"subs", "Subs", "sub", ".sub"};

// The last piece keeps the separators left over once the limit is reached: "a,b,c,d" with maxParts
// 3 gives "a", "b" and "c,d". Empty input gives one empty piece. The text behind s must outlive
// the result.
std::vector<std::string_view> split(std::string_view s, char sep, size_t maxParts = SIZE_MAX) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < maxParts) {
    auto at = s.find(sep);
    if (at == std::string_view::npos) break;
    parts.push_back(s.substr(0, at));
    s.remove_prefix(at + 1);
  }
  parts.push_back(s);
  return parts;
}

// Lexical clean of a slash path: no empty, "." or resolvable ".." elements, no trailing
// slash; "" becomes ".".
std::string cleanPath(std::string_view p) {
  bool rooted = !p.empty() && p.front() == '/';
  std::vector<std::string_view> out;
  size_t dotdots = 0;  // leading ".." kept in a relative path
  for (auto elem : split(p, '/')) {
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." removes the element before it, but not a leading ".." already kept: "a/../../b"
      // becomes "../b". In a rooted path there is nothing above the root, so "/a/../../b" becomes
      // "/b".
      if (out.size() > dotdots) out.pop_back();
      else if (!rooted) out.push_back(elem), ++dotdots;
      continue;
    }
    out.push_back(elem);
  }
  std::string s = rooted ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) s += '/';
    s += out[i];
  }
  return s.empty() ? "." : s;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  return cleanPath(std::string(dir) + "/" + std::string(name));
}

// The last element after "/" ("." for an empty path, "/" for the root).
std::string_view fileName(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return p;
  if (auto slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return p;
}

// From the last "." of the file name to its end, empty without one.
std::string_view fileExt(std::string_view p) {
  // The scan ends at a slash, so a dot in a folder name is not taken for an extension.
  for (size_t i = p.size(); i-- > 0 && p[i] != '/';)
    if (p[i] == '.') return p.substr(i);
  return {};
}

}  // namespace

json::Json toJSON(const SubtitleTrack& t) {
  json::Json j = json::Json::object();
  j["lang"] = t.Lang;
  j["label"] = t.Label;
  j["path"] = t.Path;
  j["url"] = t.URL;
  j["codec"] = t.Codec;
  return j;
}

std::optional<std::string> subtitleCodec(std::string_view extension) {
  std::string ext = text::toLower(extension);
  if (ext == ".srt" || ext == ".vtt" || ext == ".ass" || ext == ".ssa") return ext.substr(1);
  return std::nullopt;
}

// Removes the video's base name, then looks for a tag at the end of what is left. With base
// "Movie", "Movie.forced.en" gives "en", "Movie.forced" gives "forced" because no tag matches, and
// "Movie" gives "und". The prefix test is case-sensitive; when it fails the whole name is searched
// instead.
std::string detectLang(std::string_view name, std::string_view base) {
  std::string_view suffix = name.starts_with(base) ? name.substr(base.size()) : name;
  if (suffix.starts_with('.')) suffix.remove_prefix(1);
  std::string dotted(1, '.');
  dotted += suffix;
  std::string code;
  if (RE2::PartialMatch(dotted, langTag(), &code)) return text::toLower(code);
  if (!suffix.empty()) return text::toLower(suffix);
  return "und";
}

std::string srtToVTT(std::string_view text) {
  std::string unified;
  unified.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops the CR of a CRLF pair, so the split below sees bare line feeds; a lone CR stays in the
    // text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unified += text[i];
  }
  std::string out = "WEBVTT\n\n";
  for (auto piece : split(unified, '\n')) {
    if (piece.find("-->") != std::string_view::npos) {
      std::string timing(piece);
      // WebVTT puts a full stop before the milliseconds where SubRip has a comma: "00:00:01,500"
      // becomes "00:00:01.500". Lines without an arrow keep their commas.
      std::ranges::replace(timing, ',', '.');
      out += timing;
    } else {
      out += piece;
    }
    out += '\n';
  }
  return out;
}

// Pads a one-digit hour and a short fraction: "0:01:02.50" becomes "00:01:02.500". Seconds without
// a dot get no fraction, and three or more digits stay as they are.
std::string normaliseTimecode(std::string_view t) {
  t = text::trimSpace(t);
  auto parts = split(t, ':');
  if (parts.size() != 3) return std::string(t);
  std::string hours(parts[0]);
  if (hours.size() == 1) hours.insert(hours.begin(), '0');
  std::string seconds(parts[2]);
  if (auto dot = seconds.find('.'); dot != std::string::npos) {
    size_t digits = seconds.size() - dot - 1;
    if (digits < 3) seconds.append(3 - digits, '0');
  }
  return hours + ":" + std::string(parts[1]) + ":" + seconds;
}

std::string assToVTT(std::string_view text) {
  std::string out = "WEBVTT\n\n";
  auto lines = split(text, '\n');
  for (size_t index = 0; index < lines.size(); ++index) {
    auto line = text::trimSpace(lines[index]);
    if (!line.starts_with("Dialogue:")) continue;
    // Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text (commas allowed).
    auto fields = split(line, ',', 10);
    if (fields.size() < 10) continue;
    std::string cueText(fields[9]);
    RE2::GlobalReplace(&cueText, assTag(), "");
    // The cue identifier is the line's zero-based position in the file, so identifiers rise but
    // leave gaps for the header and skipped lines.
    out += std::to_string(index);
    out += '\n';
    out += normaliseTimecode(fields[1]);
    out += " --> ";
    out += normaliseTimecode(fields[2]);
    out += '\n';
    out += cueText;
    out += "\n\n";
  }
  return out;
}

Result<std::string> toWebVTT(std::string_view path, std::string content) {
  std::string ext = text::toLower(fileExt(path));
  if (ext == ".srt") return srtToVTT(content);
  if (ext == ".vtt") return content;
  if (ext == ".ass" || ext == ".ssa") return assToVTT(content);
  return fail(ErrUnsupportedSubtitleFormat);
}

// Keeps the slash when cutting, so "/a.mkv" gives the root "/" and not "."; "/v/a.mkv" gives "/v".
std::string videoFolder(std::string_view videoPath) {
  auto slash = videoPath.rfind('/');
  return cleanPath(slash == std::string_view::npos ? std::string_view{} : videoPath.substr(0, slash + 1));
}

// Only the last extension goes: "/v/Movie.2020.mkv" gives "Movie.2020".
std::string videoBaseName(std::string_view videoPath) {
  std::string_view name = fileName(videoPath);
  // The extension ends at either separator, so a "\" after the last dot means none.
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '\\') break;
    if (name[i] == '.') {
      name = name.substr(0, i);
      break;
    }
  }
  return std::string(name);
}

std::vector<std::string> sidecarFolders(std::string_view videoPath) {
  std::string folder = videoFolder(videoPath);
  std::vector<std::string> folders{folder};
  for (auto sub : kSubFolders) folders.push_back(joinPath(folder, sub));
  return folders;
}

std::vector<SubtitleTrack> discoverSidecars(std::string_view videoPath, const ListDir& listDir) {
  const std::string base = videoBaseName(videoPath);
  const std::string lowerBase = text::toLower(base);
  const auto folders = sidecarFolders(videoPath);
  std::vector<SubtitleTrack> tracks;
  for (size_t f = 0; f < folders.size(); ++f) {
    auto entries = listDir(folders[f]);
    if (!entries) continue;
    // Listings may come in any order; sorting makes the order of the tracks repeatable.
    std::ranges::sort(*entries, {}, &DirEntry::Name);
    for (const auto& entry : *entries) {
      if (entry.IsDir) continue;
      std::string_view ext = fileExt(entry.Name);
      auto codec = subtitleCodec(ext);
      if (!codec) continue;
      std::string_view stem = std::string_view(entry.Name).substr(0, entry.Name.size() - ext.size());
      // Beside the video only its own subtitles; a subtitle folder holds nothing else.
      if (f == 0 && !text::toLower(stem).starts_with(lowerBase)) continue;
      // The base keeps its original case here, although the filter above compares in lower case.
      // In a subtitle folder the stem need not contain it: "English.srt" gives the language
      // "english".
      std::string lang = detectLang(stem, base);
      tracks.push_back({lang, lang, joinPath(folders[f], entry.Name), "", *codec});
    }
  }
  return tracks;
}

}  // namespace corvanta::service
