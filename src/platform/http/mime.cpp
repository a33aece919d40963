/*
 * Picks a content type in two independent ways: from a file name, by looking its extension up in a
 * fixed table, or from the leading bytes of the content. Sniffing goes from markup through fixed
 * and masked signatures to the MP4 box layout, and the first match wins. Only when none fits do
 * control bytes decide between binary and plain text. The returned views point at string literals,
 * so callers may keep them.
 */
#include "platform/http/mime.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace corvanta::http {

namespace {

// Extensions are stored in lower case with their dot, because the lookup lowers the file's
// extension and compares it whole.
struct Entry {
  std::string_view ext, type;
};

constexpr Entry kTypes[] = {
    // video
    {".mp4", "video/mp4"},
    {".m4v", "video/x-m4v"},
    {".mkv", "video/x-matroska"},
    {".webm", "video/webm"},
    {".avi", "video/x-msvideo"},
    {".mov", "video/quicktime"},
    {".wmv", "video/x-ms-wmv"},
    {".flv", "video/x-flv"},
    {".ts", "video/mp2t"},
    {".m2ts", "video/mp2t"},
    {".mts", "video/mp2t"},
    {".mpg", "video/mpeg"},
    {".mpeg", "video/mpeg"},
    {".3gp", "video/3gpp"},
    {".ogv", "video/ogg"},
    {".rmvb", "application/vnd.rn-realmedia-vbr"},
    {".iso", "application/x-iso9660-image"},
    // audio
    {".mp3", "audio/mpeg"},
    {".aac", "audio/aac"},
    {".m4a", "audio/mp4"},
    {".flac", "audio/flac"},
    {".ogg", "audio/ogg"},
    {".oga", "audio/ogg"},
    {".opus", "audio/ogg"},
    {".wav", "audio/wav"},
    {".wma", "audio/x-ms-wma"},
    // playlists and subtitles
    {".m3u8", "application/vnd.apple.mpegurl"},
    {".m3u", "audio/x-mpegurl"},
    {".vtt", "text/vtt; charset=utf-8"},
    {".srt", "application/x-subrip"},
    {".ass", "text/x-ssa"},
    {".ssa", "text/x-ssa"},
    {".sub", "text/plain; charset=utf-8"},
    // web
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".xml", "text/xml; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
    // images
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    // fonts
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
};

bool isWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// substr clamps to the end of data, so input shorter than the signature compares unequal and is
// never read past its end.
bool startsWith(std::string_view data, std::string_view sig) { return data.substr(0, sig.size()) == sig; }

// `sig` with '?' standing for any byte.
bool matchesMasked(std::string_view data, std::string_view sig) {
  if (data.size() < sig.size()) return false;
  for (size_t i = 0; i < sig.size(); ++i)
    if (sig[i] != '?' && data[i] != sig[i]) return false;
  return true;
}

// An HTML tag marker: case-insensitive, followed by a space or '>'.
bool matchesHtml(std::string_view data, std::string_view sig) {
  // The extra byte is the terminator read below, so a tag that ends exactly where the data ends
  // does not match.
  if (data.size() < sig.size() + 1) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    unsigned char d = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 turns 'd' (0x64) into 'D' (0x44). It is done only where the signature has
    // a capital letter, so '<', '!' and the digit of "<H1" must match exactly.
    if (sig[i] >= 'A' && sig[i] <= 'Z') d = static_cast<unsigned char>(d & 0xDF);
    if (d != static_cast<unsigned char>(sig[i])) return false;
  }
  char term = data[sig.size()];
  return term == ' ' || term == '>';
}

// Reads the first box: a big-endian size, the type at offset 4, then four-byte brands from offset
// 8. With a size of 24 the brands at 8, 16 and 20 are tested for "mp4". A box longer than the data
// is refused, which keeps the loop's offsets in range, and a size of 0 gives the loop nothing to
// visit, so the result is false.
bool isMp4(std::string_view d) {
  if (d.size() < 12) return false;
  uint32_t box =
      uint32_t(uint8_t(d[0])) << 24 | uint32_t(uint8_t(d[1])) << 16 | uint32_t(uint8_t(d[2])) << 8 | uint8_t(d[3]);
  if (d.size() < box || box % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  for (uint32_t st = 8; st < box; st += 4) {
    if (st == 12) continue;  // the minor version
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) are left out because text may hold
// them. Bytes from 0x80 up are not counted as binary either, so UTF-8 content stays text.
bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string_view contentTypeByExtension(std::string_view fileName) {
  // The directory part goes first, so a dot in it is not taken for an extension: "a.d/readme"
  // yields no type.
  auto slash = fileName.find_last_of('/');
  if (slash != std::string_view::npos) fileName = fileName.substr(slash + 1);
  auto dot = fileName.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = fileName.substr(dot);
  // Keeps the copy below within its 16-byte buffer; no extension in the table is that long.
  if (ext.size() > 16) return {};
  std::array<char, 16> lower{};
  std::transform(ext.begin(), ext.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
  std::string_view key(lower.data(), ext.size());
  for (const auto& e : kTypes)
    if (e.ext == key) return e.type;
  return {};
}

std::string_view detectContentType(std::string_view data) {
  data = data.substr(0, kSniffLength);
  size_t ws = 0;
  while (ws < data.size() && isWhitespace(static_cast<unsigned char>(data[ws]))) ++ws;
  std::string_view trimmed = data.substr(ws);

  static constexpr std::string_view kHtml[] = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  // Markup is matched after leading whitespace, while the signatures further down are matched from
  // the very first byte.
  for (auto sig : kHtml)
    if (matchesHtml(trimmed, sig)) return "text/html; charset=utf-8";
  if (startsWith(trimmed, "<?xml")) return "text/xml; charset=utf-8";

  using namespace std::string_view_literals;
  struct Sig {
    std::string_view sig, type;
  };
  // The sv suffix keeps the full length of signatures holding zero bytes. Built from a plain C
  // string, "\x00\x01\x00\x00" would end at its first byte, become empty and match any content.
  static constexpr Sig kExact[] = {
      {"%PDF-"sv, "application/pdf"sv},
      {"%!PS-Adobe-"sv, "application/postscript"sv},
      {"\xFE\xFF"sv, "text/plain; charset=utf-16be"sv},
      {"\xFF\xFE"sv, "text/plain; charset=utf-16le"sv},
      {"\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"sv},
      {"\x00\x00\x01\x00"sv, "image/x-icon"sv},
      {"\x00\x00\x02\x00"sv, "image/x-icon"sv},
      {"BM"sv, "image/bmp"sv},
      {"GIF87a"sv, "image/gif"sv},
      {"GIF89a"sv, "image/gif"sv},
      {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"sv},
      {"\xFF\xD8\xFF"sv, "image/jpeg"sv},
      {"ID3"sv, "audio/mpeg"sv},
      {"OggS\x00"sv, "application/ogg"sv},
      {"MThd\x00\x00\x00\x06"sv, "audio/midi"sv},
      {"\x1A\x45\xDF\xA3"sv, "video/webm"sv},
      {"\x00\x01\x00\x00"sv, "font/ttf"sv},
      {"OTTO"sv, "font/otf"sv},
      {"ttcf"sv, "font/collection"sv},
      {"wOFF"sv, "font/woff"sv},
      {"wOF2"sv, "font/woff2"sv},
      {"\x1F\x8B\x08"sv, "application/x-gzip"sv},
      {"PK\x03\x04"sv, "application/zip"sv},
      {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"sv},
      {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"sv},
      {"\x00\x61\x73\x6D"sv, "application/wasm"sv},
  };
  static constexpr Sig kMasked[] = {
      {"RIFF????WEBPVP"sv, "image/webp"sv},
      {"FORM????AIFF"sv, "audio/aiff"sv},
      {"RIFF????AVI "sv, "video/avi"sv},
      {"RIFF????WAVE"sv, "audio/wave"sv},
  };
  for (const auto& s : kExact)
    if (startsWith(data, s.sig)) return s.type;
  for (const auto& s : kMasked)
    if (matchesMasked(data, s.sig)) return s.type;
  if (isMp4(data)) return "video/mp4";
  // Empty or all-whitespace data has nothing to scan here and falls through to plain text.
  for (char c : trimmed)
    if (isBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace corvanta::http
