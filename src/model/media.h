#pragma once
// Media: one video file of a library with its probed technical data and scraped metadata.
// Plain data.
#include <cstdint>
#include <string>

#include "model/base.h"
#include "model/entity.h"

namespace corvanta::model {

struct Media : Base {
  std::string LibraryID;
  std::string SeriesID;
  std::string Title;
  std::string OriginalName;
  std::string Path;
  int64_t SizeBytes = 0;
  int DurationSec = 0;
  int Width = 0;
  int Height = 0;
  std::string VideoCodec;
  std::string AudioCodec;
  std::string Container;
  std::string PosterURL;
  std::string BackdropURL;
  std::string Overview;
  float Rating = 0;
  int Year = 0;
  int SeasonNum = 0;
  int EpisodeNum = 0;
  std::string ScrapeStatus;
  int TMDbID = 0;
  int BangumiID = 0;
  bool NSFW = false;
  std::string STRMURL;
  std::string FileHash;
  bool IsDuplicate = false;
  std::string DuplicateOf;
};

template <>
const Entity<Media>& describe<Media>();

}  // namespace corvanta::model
