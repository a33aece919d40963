#pragma once
// How record and field names become table and column names: words split at case changes
// ("ID", "URL", "API" and "IP" count as one capitalised word), joined in lower case with "_";
// tables take the English plural. Pure functions; thread-safe.
#include <string>
#include <string_view>

namespace corvanta::model {

// UserID -> user_id, PosterURL -> poster_url, STRMURL -> strm_url, TMDbID -> tm_db_id.
std::string columnName(std::string_view field);
// Library -> libraries, PlaybackHistory -> playback_histories; media and series stay.
std::string tableName(std::string_view record);

}  // namespace corvanta::model
