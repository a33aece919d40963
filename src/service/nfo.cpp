/*
 * Writes the metadata of a media record as a small XML file beside its video. ExportOne looks up
 * the record, builds the whole document in memory and then writes it over any earlier file;
 * ExportLibrary repeats this for each listed record. Text content passes through escapeXMLText,
 * which decodes it character by character, so stored text that is not valid UTF-8 still gives a
 * readable document.
 */
#include "service/nfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "platform/log/logger.h"
#include "platform/unique_fd.h"
#include "repository/container.h"
#include "service/errors.h"

namespace corvanta::service {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 for an invalid one.
size_t decodeRune(std::string_view s, size_t i, char32_t& cp) {
  // The leading bits of the first byte give the length, and each further byte adds six bits: C3 A9
  // starts with 3, which becomes 0xC0 after the shift and 0xE9 with the 0x29 of the second byte.
  // On a return of 0, cp may hold a partial value, so callers must test the length first.
  const auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms and surrogates are not valid UTF-8.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // For example, C0 80 decodes to 0 in two bytes, below the minimum of 0x80, and is refused.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The characters XML 1.0 permits. Valid UTF-8 can still hold others, such as NUL, which may not
// appear even as a reference.
bool allowedInXML(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

void element(std::string& out, const char* name, std::string_view content) {
  out += fmt::format("  <{0}>{1}</{0}>\n", name, escapeXMLText(content));
}

Status writeFile(const std::string& path, const std::string& content) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::string_view rest = content;
  while (!rest.empty()) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    // An interrupted write is retried, and a short one continues with the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(fmt::format("write {}: {}", path, std::strerror(errno)));
    rest.remove_prefix(size_t(n));
  }
  // Closed by hand because some file systems report a write error only now; release() keeps the
  // destructor from closing the descriptor again.
  if (::close(fd.release()) != 0) return fail(fmt::format("close {}: {}", path, std::strerror(errno)));
  return ok();
}

}  // namespace

std::string escapeXMLText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t len = decodeRune(text, i, cp);
    if (len == 0 || !allowedInXML(cp)) {
      // U+FFFD stands in for what cannot be written. An invalid sequence advances by one byte, so
      // a valid character right after it is not lost.
      out += "\xEF\xBF\xBD";
      i += len == 0 ? 1 : len;
      continue;
    }
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      // A literal carriage return would be read back as a line feed by an XML parser; the
      // reference preserves it.
      case '\r': out += "&#xD;"; break;
      default: out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string movieNFO(const model::Media& m) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<movie>\n";
  // The title is written even when empty; the other elements are left out when they hold nothing.
  element(out, "title", m.Title);
  if (!m.OriginalName.empty()) element(out, "originaltitle", m.OriginalName);
  if (m.Year != 0) element(out, "year", std::to_string(m.Year));
  if (!m.Overview.empty()) element(out, "plot", m.Overview);
  // fmt writes a float in the shortest form that reads back as the same value (8.2).
  if (m.Rating != 0) element(out, "rating", fmt::format("{}", m.Rating));
  if (!m.PosterURL.empty()) element(out, "thumb", m.PosterURL);
  if (!m.BackdropURL.empty()) element(out, "fanart", m.BackdropURL);
  if (m.TMDbID != 0) element(out, "tmdbid", std::to_string(m.TMDbID));
  out += "</movie>\n";
  return out;
}

std::string nfoPath(const std::string& videoPath) {
  const size_t nameStart = videoPath.find_last_of("/\\") == std::string::npos ? 0 : videoPath.find_last_of("/\\") + 1;
  const size_t dot = videoPath.rfind('.');
  // A dot in a folder name is no extension: "/m/v1.2/film" becomes "/m/v1.2/film.nfo", while
  // "/m/Film.2019.mkv" becomes "/m/Film.2019.nfo".
  if (dot == std::string::npos || dot < nameStart) return videoPath + ".nfo";
  return videoPath.substr(0, dot) + ".nfo";
}

NFOService::NFOService(log::Logger& log, repository::Container& repo) : log_(log), repo_(repo) {}

Result<std::string> NFOService::ExportOne(const Context& ctx, const std::string& mediaID) const {
  auto found = repo_.Media.FindByID(ctx, mediaID);
  if (!found) return fail(found.error());
  if (!*found) return fail(ErrMediaNotFound);
  const model::Media& m = **found;
  if (m.Path.empty()) return fail("media has empty path");
  const std::string path = nfoPath(m.Path);
  if (auto st = writeFile(path, movieNFO(m)); !st) return fail(st.error());
  log_.info("nfo exported", {{"media_id", m.ID}, {"path", path}});
  return path;
}

Result<int64_t> NFOService::ExportLibrary(const Context& ctx, const std::string& libraryID) const {
  // Soft-deleted rows are listed too; ExportOne refuses them, as it sees live records only.
  auto ids = repo_.Media.ListMatchedIDs(ctx, libraryID);
  if (!ids) return fail(ids.error());
  int64_t written = 0;
  // A record that fails is left out of the count and the loop goes on, so the result may be lower
  // than the number of IDs.
  for (const auto& id : *ids)
    if (ExportOne(ctx, id)) ++written;
  return written;
}

}  // namespace corvanta::service
