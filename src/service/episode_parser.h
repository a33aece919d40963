#pragma once
// File-name parsing for the library scanner and the metadata scraper: season and episode
// numbers from a video file name (ParseEpisode), and a lower-case search text plus year from a
// file name or stored title (CleanQuery). Pure functions over compiled-once regular
// expressions; safe to call from any thread.
//
// Also the two Unicode text rules they rest on (lower-casing, white space), which the subtitle
// matching shares so both compare names the same way.
#include <string>
#include <string_view>

namespace corvanta::service {

struct EpisodeNumber {
  int Season = 0;
  int Episode = 0;
  bool operator==(const EpisodeNumber&) const = default;
};

// (0, 0) when no form matches. Tries, in order, S01E02, 1x02, E02/EP02/Ep.2, 第2集.
EpisodeNumber ParseEpisode(std::string_view path);

struct CleanedQuery {
  std::string Query;  // lower case, single spaces, may be empty
  int Year = 0;       // 1900-2099, or 0
  bool operator==(const CleanedQuery&) const = default;
};

CleanedQuery CleanQuery(std::string_view raw);

namespace text {
// Unicode simple lower-casing of UTF-8 text; invalid bytes become U+FFFD.
std::string toLower(std::string_view utf8);
// Unicode white space (ASCII blanks, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000) trimmed from both ends.
std::string_view trimSpace(std::string_view utf8);
}  // namespace text

}  // namespace corvanta::service
