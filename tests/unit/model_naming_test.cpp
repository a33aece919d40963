/*
 * Checks how record and field names become table and column names, and that the record
 * descriptions agree with the rest of the model. The first two tests feed names directly to
 * columnName and tableName. The others read the tables through describe, where migration order,
 * JSON keys and the position of the permission flags matter to other code.
 */
#include <gtest/gtest.h>

#include "model/naming.h"
#include "model/records.h"

namespace corvanta::model {
namespace {

// A case change alone does not explain every split: STRMURL is all capitals yet becomes strm_url,
// while TMDbID becomes tm_db_id.
TEST(ColumnName, FollowsTheWordSplittingRule) {
  struct Case {
    const char* field;
    const char* column;
  } cases[] = {
      {"UserID", "user_id"},
      {"PosterURL", "poster_url"},
      {"APIKey", "api_key"},
      {"STRMURL", "strm_url"},
      {"NSFW", "nsfw"},
      {"TMDbID", "tm_db_id"},
      {"ID", "id"},
      {"IP", "ip"},
      {"BaseURL", "base_url"},
      {"FeedURL", "feed_url"},
      {"BangumiID", "bangumi_id"},
      {"CanUseAI", "can_use_ai"},
      {"CanUseAIAssistant", "can_use_ai_assistant"},
      {"ForcePasswordReset", "force_password_reset"},
      {"LastLoginAt", "last_login_at"},
      {"PositionMs", "position_ms"},
      {"Key", "key"},
  };
  for (const auto& c : cases) EXPECT_EQ(columnName(c.field), c.column) << c.field;
}

// A final y turns into ies, while Media and Series stay unchanged. APIConfig and ApiConfig give
// the same table name.
TEST(TableName, IsThePluralOfTheRecordName) {
  struct Case {
    const char* record;
    const char* table;
  } cases[] = {
      {"User", "users"},
      {"Library", "libraries"},
      {"PlaybackHistory", "playback_histories"},
      {"STRMRecord", "strm_records"},
      {"Media", "media"},
      {"Series", "series"},
      {"APIConfig", "api_configs"},
      {"ApiConfig", "api_configs"},
      {"UserPermission", "user_permissions"},
      {"AccessLog", "access_logs"},
      {"Subscription", "subscriptions"},
      {"Favorite", "favorites"},
  };
  for (const auto& c : cases) EXPECT_EQ(tableName(c.record), c.table) << c.record;
}

TEST(Descriptions, NameTheTablesInMigrationOrder) {
  std::vector<std::string> tables;
  // MigrationOrder is unpacked into one object per record type, and the fold visits them left to
  // right, so the list follows the declared order. The table api_configs appears twice because two
  // records map to it.
  std::apply([&](auto... recs) { (tables.push_back(describe<decltype(recs)>().table.table), ...); }, MigrationOrder{});
  EXPECT_EQ(
      tables,
      (std::vector<std::string>{
          "users",       "libraries",        "series",         "media",         "playback_histories", "favorites",
          "playlists",   "playlist_items",   "download_tasks", "subscriptions", "settings",           "access_logs",
          "api_configs", "user_permissions", "refresh_tokens", "api_configs",   "download_clients",   "notify_channels",
          "sites",       "strm_records",     "media_probes",   "emby_devices"}));
}

// The column name follows the splitting rule but the JSON key does not, so looking up the JSON key
// as a column must return -1.
TEST(Descriptions, KeepTheTmdbColumnApartFromItsJsonKey) {
  for (const TableDef* t : {&describe<Media>().table, &describe<Series>().table}) {
    int i = t->find("tm_db_id");
    ASSERT_GE(i, 0) << t->table;
    EXPECT_EQ(t->columns[size_t(i)].jsonKey, "tmdb_id");
    EXPECT_EQ(t->find("tmdb_id"), -1);
  }
}

TEST(Descriptions, PlaceThePermissionFlagsWhereTheRepositoryLooksForThem) {
  const auto& cols = describe<UserPermission>().table.columns;
  // The flags form one unbroken block with exactly two columns after it. A column inserted before
  // or among them would shift every index built from kFirstPermissionFlag.
  ASSERT_EQ(cols.size(), kFirstPermissionFlag + kPermissionFlagCount + 2);
  for (size_t k = 0; k < kPermissionFlagCount; ++k) {
    const auto& c = cols[kFirstPermissionFlag + k];
    EXPECT_EQ(c.kind, Kind::Bool) << c.name;
    EXPECT_TRUE(c.name.starts_with("can_")) << c.name;
  }
}

}  // namespace
}  // namespace corvanta::model
