// File names and titles from a library folder: ParseEpisode and CleanQuery. Episode numbers
// are never negative, a year is 0 or 1900-2099, and a query is lower case, valid UTF-8 with
// single spaces and none at either end.
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/check.h"
#include "service/episode_parser.h"

using namespace corvanta::service;

namespace {

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);

  EpisodeNumber episode = ParseEpisode(name);
  FUZZ_CHECK(episode.Season >= 0 && episode.Episode >= 0);

  CleanedQuery query = CleanQuery(name);
  FUZZ_CHECK(query.Year == 0 || (query.Year >= 1900 && query.Year <= 2099));
  const std::string& q = query.Query;
  FUZZ_CHECK(validUTF8(q));
  FUZZ_CHECK(q.find("  ") == std::string::npos && !q.starts_with(' ') && !q.ends_with(' '));
  for (char c : q) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  return 0;
}
