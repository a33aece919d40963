/*
 * Copies a playlist line by line in one pass, adding the query to URI lines between their text and
 * their line end.
 */
#include "service/hls_playlist.h"

namespace corvanta::service {

std::string withSegmentQuery(std::string_view playlist, std::string_view query) {
  std::string out;
  out.reserve(playlist.size() + 64 * (query.size() + 1));
  size_t at = 0;
  while (at < playlist.size()) {
    size_t end = playlist.find('\n', at);
    if (end == std::string_view::npos) end = playlist.size();
    std::string_view line = playlist.substr(at, end - at);
    std::string_view lineEnd = playlist.substr(end, end < playlist.size() ? 1 : 0);
    // For "a.ts\r\n" the CR moves from the line into lineEnd, so the query lands before it.
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
      lineEnd = playlist.substr(end - 1, lineEnd.size() + 1);
    }
    out += line;
    if (!line.empty() && !line.starts_with('#')) {
      out += line.find('?') == std::string_view::npos ? '?' : '&';
      out += query;
    }
    out += lineEnd;
    // After a last line without LF this passes the size, which ends the loop.
    at = end + 1;
  }
  return out;
}

}  // namespace corvanta::service
