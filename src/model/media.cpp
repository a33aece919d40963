#include "model/media.h"

namespace corvanta::model {

template <>
const Entity<Media>& describe<Media>() {
  // clang-format off
  static const Entity<Media> e = EntityBuilder<Media>("Media")
      .base()
      .field("LibraryID", &Media::LibraryID).index()
      .field("SeriesID", &Media::SeriesID).index().omitEmpty()
      .field("Title", &Media::Title).notNull()
      .field("OriginalName", &Media::OriginalName).omitEmpty()
      .field("Path", &Media::Path).notNull().uniqueIndex()
      .field("SizeBytes", &Media::SizeBytes)
      .field("DurationSec", &Media::DurationSec)
      .field("Width", &Media::Width)
      .field("Height", &Media::Height)
      .field("VideoCodec", &Media::VideoCodec).omitEmpty()
      .field("AudioCodec", &Media::AudioCodec).omitEmpty()
      .field("Container", &Media::Container).omitEmpty()
      .field("PosterURL", &Media::PosterURL).omitEmpty()
      .field("BackdropURL", &Media::BackdropURL).omitEmpty()
      .field("Overview", &Media::Overview).omitEmpty()
      .field("Rating", &Media::Rating)
      .field("Year", &Media::Year)
      .field("SeasonNum", &Media::SeasonNum)
      .field("EpisodeNum", &Media::EpisodeNum)
      .field("ScrapeStatus", &Media::ScrapeStatus).defaults("pending")
      .field("TMDbID", &Media::TMDbID).json("tmdb_id")
      .field("BangumiID", &Media::BangumiID)
      .field("NSFW", &Media::NSFW).defaults(false)
      .field("STRMURL", &Media::STRMURL).omitEmpty()
      .field("FileHash", &Media::FileHash).index().omitEmpty()
      .field("IsDuplicate", &Media::IsDuplicate).defaults(false)
      .field("DuplicateOf", &Media::DuplicateOf).omitEmpty()
      .build();
  // clang-format on
  return e;
}

}  // namespace corvanta::model
