#include "service/episode_parser.h"

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <locale.h>
#include <wctype.h>

namespace corvanta::service {

namespace {

// ---- patterns (RE2: leftmost-first, \d and \s ASCII only) ----

const RE2& patSEnE() {
  static const RE2 re(R"((?i)s(\d{1,2})e(\d{1,3}))");
  return re;
}
const RE2& patNxE() {
  static const RE2 re(R"((\d{1,2})x(\d{1,3}))");
  return re;
}
const RE2& patEP() {
  static const RE2 re(R"((?i)(?:^|[^a-z])(?:e|ep)\.?\s*(\d{1,3})(?:[^0-9]|$))");
  return re;
}
const RE2& patCN() {
  static const RE2 re(R"(第\s*(\d{1,3})\s*[集话話])");
  return re;
}
const RE2& yearPattern() {
  static const RE2 re(R"((?:^|[^\d])(19\d{2}|20\d{2})(?:[^\d]|$))");
  return re;
}
const RE2& bracketedTag() {
  static const RE2 re(R"([\[\(][^\]\)]*[\]\)])");
  return re;
}

// Release, codec and group tags cut out of titles. Order matters: longer tokens that contain
// shorter ones ("web-dl", "webrip" before "web") come first.
constexpr std::array<std::string_view, 35> noiseTokens{
    "1080p", "2160p", "4k",     "720p",   "480p",          "hdrip",         "bluray", "blu-ray", "webrip",
    "web-dl", "web",  "x264",   "x265",   "h264",          "h265",          "hevc",   "avc",     "hdr",
    "sdr",   "dts",   "ddp",    "atmos",  "aac",           "ac3",           "flac",   "remux",   "extended",
    "uncut", "directors-cut",   "directors_cut", "hkfree", "yify",          "rarbg",  "ettv",    "fgt",
};

// ---- UTF-8 ----

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; an invalid sequence counts as U+FFFD of length 1.
std::pair<char32_t, size_t> decode(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, cp = b0 & 0x1F, min = 0x80;
  else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, cp = b0 & 0x0F, min = 0x800;
  else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, cp = b0 & 0x07, min = 0x10000;
  else return {kReplacement, 1};
  if (i + len > s.size()) return {kReplacement, 1};
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {kReplacement, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, 1};
  return {cp, len};
}

void encode(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The C.UTF-8 locale carries the full Unicode case tables and does not depend on the
// process locale; without it only ASCII letters are lowered.
char32_t lowerRune(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  if (!utf8) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  if (pos == 0) return;
  out.append(s, pos);
  s = std::move(out);
}

// Splits on Unicode white space and joins the pieces with single spaces.
std::string collapseSpace(std::string_view s) {
  std::string out;
  bool pendingSpace = false;
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = decode(s, i);
    if (isSpace(cp)) {
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) out += ' ';
      pendingSpace = false;
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The extension rule shared by the scanner and both parsers: from the last "." to the end,
// unless a "/" or "\" comes after it.
std::string_view extensionOf(std::string_view s) {
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] == '.') return s.substr(i);
    if (isSeparator(s[i])) break;
  }
  return {};
}

}  // namespace

namespace text {

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = decode(s, i);
    encode(out, lowerRune(cp));
    i += len;
  }
  return out;
}

std::string_view trimSpace(std::string_view s) {
  size_t first = s.size(), last = 0;
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = decode(s, i);
    if (!isSpace(cp)) {
      if (first == s.size()) first = i;
      last = i + len;
    }
    i += len;
  }
  return first == s.size() ? std::string_view{} : s.substr(first, last - first);
}

}  // namespace text

EpisodeNumber ParseEpisode(std::string_view path) {
  // Base name as the platform sees it: after the last "/", trailing ones ignored.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (auto slash = path.rfind('/'); slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  std::string_view name = path;
  name.remove_suffix(extensionOf(name).size());

  re2::StringPiece in(name.data(), name.size());
  EpisodeNumber n;
  if (RE2::PartialMatch(in, patSEnE(), &n.Season, &n.Episode)) return n;
  if (RE2::PartialMatch(in, patNxE(), &n.Season, &n.Episode)) return n;
  int episode = 0;
  if (RE2::PartialMatch(in, patEP(), &episode) || RE2::PartialMatch(in, patCN(), &episode)) return {1, episode};
  return {};
}

CleanedQuery CleanQuery(std::string_view raw) {
  // 1-2: the last path element, without the extension of the raw text.
  std::string_view name = raw;
  while (!name.empty() && isSeparator(name.back())) name.remove_suffix(1);
  for (size_t i = name.size(); i-- > 0;) {
    if (isSeparator(name[i])) {
      name.remove_prefix(i + 1);
      break;
    }
  }
  if (name.empty()) name = ".";
  std::string_view ext = extensionOf(raw);
  if (!ext.empty() && name.ends_with(ext)) name.remove_suffix(ext.size());

  // 3.
  std::string s = text::toLower(name);

  // 4: the first year wins and its digits go wherever they appear.
  CleanedQuery result;
  std::string year;
  if (RE2::PartialMatch(s, yearPattern(), &year)) {
    result.Year = std::stoi(year);
    replaceAll(s, year, " ");
  }

  // 5.
  for (const RE2* re : {&bracketedTag(), &patSEnE(), &patNxE(), &patEP(), &patCN()}) RE2::GlobalReplace(&s, *re, " ");

  // 6-7.
  for (std::string_view token : noiseTokens) replaceAll(s, token, " ");
  for (char& c : s) {
    if (c == '.' || c == '_' || c == '-' || c == '[' || c == ']' || c == '(' || c == ')') c = ' ';
  }

  // 8.
  result.Query = collapseSpace(s);
  return result;
}

}  // namespace corvanta::service
