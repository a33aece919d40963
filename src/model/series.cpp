/*
 * Describes the series table, building the description once on first use.
 */
#include "model/series.h"

namespace corvanta::model {

// columnName() turns TMDbID into tm_db_id, because the last capital of a run starts a new word;
// json() sets the JSON key to tmdb_id instead.
template <>
const Entity<Series>& describe<Series>() {
  // clang-format off
  static const Entity<Series> e = EntityBuilder<Series>("Series")
      .base()
      .field("LibraryID", &Series::LibraryID).index()
      .field("Title", &Series::Title).notNull()
      .field("PosterURL", &Series::PosterURL).omitEmpty()
      .field("BackdropURL", &Series::BackdropURL).omitEmpty()
      .field("Overview", &Series::Overview).omitEmpty()
      .field("Rating", &Series::Rating)
      .field("Year", &Series::Year)
      .field("TMDbID", &Series::TMDbID).json("tmdb_id")
      .field("BangumiID", &Series::BangumiID)
      .build();
  // clang-format on
  return e;
}

}  // namespace corvanta::model
