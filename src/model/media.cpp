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
      // A library's page (newest first) and its seasons read in index order, without sorting
      // the library's rows; the search walks live rows newest first, matching the titles in
      // the index itself, and reads only the rows it returns.
      .compositeIndex("idx_media_library_created", {"library_id", "deleted_at", "created_at"})
      .compositeIndex("idx_media_library_episodes", {"library_id", "deleted_at", "season_num", "episode_num"})
      .compositeIndex("idx_media_live_titles", {"deleted_at", "created_at", "title", "original_name"})
      .build();
  // clang-format on
  return e;
}

}  // namespace corvanta::model
