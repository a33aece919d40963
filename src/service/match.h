#pragma once
// Match: the provider-neutral metadata result every metadata provider returns, the scraper
// writes into a media record and the discovery lists hand to clients. Artwork: the images
// Fanart.tv knows for a movie. Plain data; toJson writes every key.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace corvanta::service {

struct Match {
  int64_t TMDbID = 0;     // 0 when the match did not come from TMDb
  int64_t BangumiID = 0;  // 0 when the match did not come from Bangumi
  std::string Title;
  std::string Overview;
  std::string PosterURL;    // absolute, may be empty
  std::string BackdropURL;  // absolute, may be empty
  int Year = 0;
  float Rating = 0;
};

struct Artwork {
  std::string Poster, Backdrop, Logo, Thumb;  // absolute URLs, each possibly empty
};

json::Json toJson(const Match& m);
json::Json toJson(const std::vector<Match>& list);

// The number in the first four characters of a provider's date ("2019-05-01" -> 2019); 0 when
// the text has fewer than 4 characters or does not start with a number.
int yearOf(std::string_view date);

}  // namespace corvanta::service
