#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "database_test_support.h"
#include "model/records.h"

namespace corvanta::database {
namespace {

using corvanta::testing::scalarInt;
using corvanta::testing::TempDir;

// One column as the tests compare it. The defaults let a plain nullable column be written as just
// a name and a type, and equality covers all five fields.
struct Col {
  std::string name;
  std::string type;
  bool notNull = false;
  std::string dflt = "";  // as SQLite reports the DEFAULT expression; "" for none
  bool pk = false;
  friend bool operator==(const Col&, const Col&) = default;
};

// googletest uses this to print columns when a comparison fails; it has to sit in the same
// namespace as Col to be found.
std::ostream& operator<<(std::ostream& os, const Col& c) {
  return os << c.name << " " << c.type << (c.notNull ? " NOT NULL" : "") << (c.dflt.empty() ? "" : " DEFAULT " + c.dflt)
            << (c.pk ? " PK" : "");
}

std::vector<Col> tableInfo(Db& db, const std::string& table) {
  std::vector<Col> cols;
  EXPECT_TRUE(db.query(Context::background(), "PRAGMA table_info(`" + table + "`)", {}, [&](const Row& r) {
    std::string type = r.text(2);
    // Types are lowered so that their case does not matter. The unsigned char parameter is needed
    // because tolower is undefined for negative values.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    cols.push_back({r.text(1), type, r.int64(3) != 0, r.text(4), r.int64(5) != 0});
  }));
  return cols;
}

// Indexes made by CREATE INDEX (not the primary key's own), name -> unique.
std::map<std::string, bool> indexList(Db& db, const std::string& table) {
  std::map<std::string, bool> out;
  EXPECT_TRUE(db.query(Context::background(), "PRAGMA index_list(`" + table + "`)", {}, [&](const Row& r) {
    // Field 3 is the origin: "c" marks an index from CREATE INDEX, while those that back a primary
    // key or a UNIQUE constraint carry other marks. Field 2 is the unique flag.
    if (r.text(3) == "c") out[r.text(1)] = r.int64(2) != 0;
  }));
  return out;
}

// One line per schema object, sorted so that two dumps can be compared directly. Indexes that
// SQLite creates itself have a NULL sql column, and joining NULL would turn the whole line into
// NULL, hence the ifnull.
std::vector<std::string> schemaDump(Db& db) {
  std::vector<std::string> out;
  EXPECT_TRUE(db.query(Context::background(),
                       "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master "
                       "ORDER BY type, name",
                       {}, [&](const Row& r) { out.push_back(r.text(0)); }));
  return out;
}

// Columns that lead most of the tables below. The id is not marked NOT NULL, because SQLite
// reports that flag only when the column declares it, even for a primary key.
const std::vector<Col> kBase = {{"id", "varchar(36)", false, "", true},
                                {"created_at", "datetime"},
                                {"updated_at", "datetime"},
                                {"deleted_at", "datetime"}};

// Puts the shared columns first; the lists are compared in order, so the position matters.
std::vector<Col> withBase(std::vector<Col> rest) {
  std::vector<Col> all = kBase;
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// Gives each test its own migrated database. Opening can leave db null, so the tests assert it
// before use. Members are destroyed in reverse order, so db is released before dir.
class FreshSchema : public ::testing::Test {
 protected:
  void SetUp() override { db = corvanta::testing::openMigrated(dir); }
  TempDir dir;
  std::shared_ptr<Db> db;
};

TEST_F(FreshSchema, TablesHaveTheDescribedColumns) {
  ASSERT_TRUE(db);
  // Defaults are written the way SQLite reports them, as expression text. A string default
  // therefore keeps its quotes, as in "\"user\"", while false and true stand bare.
  std::map<std::string, std::vector<Col>> want;
  want["users"] = withBase({{"username", "text", true},
                            {"password_hash", "text", true},
                            {"role", "text", true, "\"user\""},
                            {"tier", "text", false, "\"free\""},
                            {"nickname", "text"},
                            {"email", "text"},
                            {"avatar_url", "text"},
                            {"force_password_reset", "numeric", false, "false"},
                            {"is_active", "numeric", false, "true"},
                            {"last_login_at", "datetime"}});
  want["media"] = withBase({{"library_id", "text"},
                            {"series_id", "text"},
                            {"title", "text", true},
                            {"original_name", "text"},
                            {"path", "text", true},
                            {"size_bytes", "integer"},
                            {"duration_sec", "integer"},
                            {"width", "integer"},
                            {"height", "integer"},
                            {"video_codec", "text"},
                            {"audio_codec", "text"},
                            {"container", "text"},
                            {"poster_url", "text"},
                            {"backdrop_url", "text"},
                            {"overview", "text"},
                            {"rating", "real"},
                            {"year", "integer"},
                            {"season_num", "integer"},
                            {"episode_num", "integer"},
                            {"scrape_status", "text", false, "\"pending\""},
                            {"tm_db_id", "integer"},
                            {"bangumi_id", "integer"},
                            {"nsfw", "numeric", false, "false"},
                            {"strm_url", "text"},
                            {"file_hash", "text"},
                            {"is_duplicate", "numeric", false, "false"},
                            {"duplicate_of", "text"}});
  want["favorites"] = withBase({{"user_id", "text", true}, {"media_id", "text", true}});
  // This table and the next two do not start with the shared columns. Their key is plain text
  // instead of varchar(36), and they have no deleted_at.
  want["settings"] = {{"key", "text", false, "", true}, {"value", "text"}, {"updated_at", "datetime"}};
  want["refresh_tokens"] = {{"id", "text", false, "", true}, {"user_id", "text", true},
                            {"token_hash", "text", true},    {"expires_at", "datetime"},
                            {"created_at", "datetime"},      {"revoked", "numeric", false, "false"}};
  want["emby_devices"] = {{"id", "text", false, "", true}, {"user_id", "text", true}, {"token_hash", "text", true},
                          {"client", "text"},              {"device", "text"},     {"device_id", "text"},
                          {"app_version", "text"},         {"last_used_at", "datetime"}, {"created_at", "datetime"}};
  want["api_configs"] = withBase({{"provider", "text", true},
                                  {"api_key", "text"},
                                  {"base_url", "text"},
                                  {"extra", "text"},
                                  {"enabled", "numeric", false, "true"},
                                  {"description", "text"},
                                  {"last_tested_at", "datetime"},
                                  {"test_result", "text"}});
  // Built in three runs because the order counts: two leading columns, six permissions that
  // default to true and thirteen that default to false, then the two timestamps, 23 columns in
  // all. A new permission has to be added in the run and place where the table has it.
  std::vector<Col> perms = {{"id", "text", false, "", true}, {"user_id", "text", true}};
  for (const char* f :
       {"can_view_dashboard", "can_play_media", "can_cast", "can_external_player", "can_favorite", "can_view_history"})
    perms.push_back({f, "numeric", false, "true"});
  for (const char* f : {"can_edit_media", "can_rescrape", "can_use_ai", "can_capture_frames", "can_manage_downloads",
                        "can_view_discover", "can_manage_subscriptions", "can_manage_sites", "can_use_ai_assistant",
                        "can_manage_users", "can_manage_files", "can_manage_strm", "can_access_settings"})
    perms.push_back({f, "numeric", false, "false"});
  perms.push_back({"created_at", "datetime"});
  perms.push_back({"updated_at", "datetime"});
  want["user_permissions"] = perms;
  want["sites"] = withBase({{"name", "text", true},
                            {"type", "text", true},
                            {"url", "text", true},
                            {"auth_type", "text", true},
                            {"cookie", "text"},
                            {"api_key", "text"},
                            {"auth_header", "text"},
                            {"enabled", "numeric", false, "true"},
                            {"is_default", "numeric", false, "false"},
                            {"extra", "text"},
                            {"last_error", "text"},
                            {"last_check_at", "datetime"}});
  // Only the nine tables listed above have their columns compared; the others are covered by the
  // table count and index checks in the next test.
  for (const auto& [table, cols] : want) EXPECT_EQ(tableInfo(*db, table), cols) << table;
}

TEST_F(FreshSchema, HasEveryTableAndIndex) {
  ASSERT_TRUE(db);
  // Maps each table to its indexes, with true for a unique one. Tables without indexes still need
  // an empty entry, because the size of this map is the expected number of tables.
  std::map<std::string, std::map<std::string, bool>> want = {
      {"users", {{"idx_users_deleted_at", false}, {"idx_users_username", true}}},
      {"libraries", {{"idx_libraries_deleted_at", false}}},
      {"series", {{"idx_series_deleted_at", false}, {"idx_series_library_id", false}}},
      {"media",
       {{"idx_media_deleted_at", false},
        {"idx_media_library_id", false},
        {"idx_media_series_id", false},
        {"idx_media_path", true},
        {"idx_media_file_hash", false},
        {"idx_media_library_created", false},
        {"idx_media_library_episodes", false},
        {"idx_media_live_titles", false}}},
      {"playback_histories",
       {{"idx_playback_histories_deleted_at", false},
        {"idx_playback_histories_user_id", false},
        {"idx_playback_histories_media_id", false}}},
      {"favorites",
       {{"idx_favorites_deleted_at", false},
        {"idx_favorites_user_id", false},
        {"idx_favorites_media_id", false},
        {"uniq_user_media", true}}},
      {"playlists", {{"idx_playlists_deleted_at", false}, {"idx_playlists_user_id", false}}},
      {"playlist_items",
       {{"idx_playlist_items_deleted_at", false},
        {"idx_playlist_items_playlist_id", false},
        {"idx_playlist_items_media_id", false}}},
      {"download_tasks", {{"idx_download_tasks_deleted_at", false}, {"idx_download_tasks_user_id", false}}},
      {"subscriptions", {{"idx_subscriptions_deleted_at", false}, {"idx_subscriptions_user_id", false}}},
      {"access_logs", {{"idx_access_logs_deleted_at", false}, {"idx_access_logs_user_id", false}}},
      {"api_configs", {{"idx_api_configs_deleted_at", false}, {"idx_api_configs_provider", true}}},
      {"user_permissions", {{"idx_user_permissions_user_id", true}}},
      {"refresh_tokens",
       {{"idx_refresh_tokens_user_id", false},
        {"idx_refresh_tokens_token_hash", true},
        {"idx_refresh_tokens_expires_at", false}}},
      {"download_clients", {{"idx_download_clients_deleted_at", false}}},
      {"notify_channels", {{"idx_notify_channels_deleted_at", false}}},
      {"sites", {{"idx_sites_deleted_at", false}}},
      {"strm_records",
       {{"idx_strm_records_deleted_at", false},
        {"idx_strm_records_title", false},
        {"idx_strm_records_media_id", false}}},
      {"settings", {}},
      {"media_probes", {}},
      {"emby_devices", {{"idx_emby_devices_user_id", false}, {"idx_emby_devices_token_hash", true}}},
  };
  // The count catches a table that exists but is not listed here. It is also what reveals a
  // missing settings or media_probes table, since their empty index lists would match anyway.
  EXPECT_EQ(scalarInt(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), int64_t(want.size()));
  for (const auto& [table, indexes] : want) EXPECT_EQ(indexList(*db, table), indexes) << table;

  // Several columns in the order the index gives, not the order of the fields.
  const std::map<std::string, std::vector<std::string>> columns = {
      {"uniq_user_media", {"user_id", "media_id"}},
      {"idx_media_library_created", {"library_id", "deleted_at", "created_at"}},
      {"idx_media_library_episodes", {"library_id", "deleted_at", "season_num", "episode_num"}},
      {"idx_media_live_titles", {"deleted_at", "created_at", "title", "original_name"}},
  };
  for (const auto& [index, want] : columns) {
    std::vector<std::string> got;
    ASSERT_TRUE(db->query(Context::background(), "PRAGMA index_info(`" + index + "`)", {},
                          [&](const Row& r) { got.push_back(r.text(2)); }));
    EXPECT_EQ(got, want) << index;
  }
}

TEST(MigrationSQL, QuotesIdentifiersAndEndsWithThePrimaryKey) {
  // Works from the model description alone, so the generated SQL can be compared as text without a
  // database.
  const auto& fav = model::describe<model::Favorite>().table;
  EXPECT_EQ(createTableSQL(fav),
            "CREATE TABLE `favorites` (`id` varchar(36),`created_at` datetime,`updated_at` datetime,"
            "`deleted_at` datetime,`user_id` text NOT NULL,`media_id` text NOT NULL,PRIMARY KEY (`id`))");
  auto pair = std::find_if(fav.indexes.begin(), fav.indexes.end(), [](auto& i) { return i.name == "uniq_user_media"; });
  // The iterator is dereferenced below, so the test has to stop here if the index is not in the
  // description.
  ASSERT_NE(pair, fav.indexes.end());
  EXPECT_EQ(createIndexSQL(fav, *pair), "CREATE UNIQUE INDEX `uniq_user_media` ON `favorites`(`user_id`,`media_id`)");
}

TEST_F(FreshSchema, SecondMigrationChangesNothing) {
  ASSERT_TRUE(db);
  auto before = schemaDump(*db);
  // The fixture has already migrated once. Comparing the stored SQL text would also reveal a table
  // that was rebuilt with a slightly different definition.
  ASSERT_TRUE(AutoMigrate(*db));
  EXPECT_EQ(schemaDump(*db), before);
}

TEST(Migration, AddsTheProviderTestColumnsToAnOlderKeyTable) {
  TempDir dir;
  // Open by itself creates no tables, which lets the test set up an older schema before migrating.
  auto opened = Open(Options{.DBPath = dir.file("old.db")}, nullptr);
  ASSERT_TRUE(opened);
  // A reference into the object held by opened, which has to stay alive as long as db is used.
  Db& db = **opened;
  const Context ctx = Context::background();
  // A file from before the provider tests: api_configs as the admin key store made it.
  ASSERT_TRUE(migrateTable(ctx, db, model::describe<model::APIConfig>().table));
  ASSERT_TRUE(db.exec(ctx, "INSERT INTO api_configs (id, provider, api_key) VALUES ('k1', 'tmdb', 'enc:v1:x')"));
  // Four shared columns plus provider, api_key, base_url, extra, enabled and description make ten;
  // the two test columns are still absent.
  ASSERT_EQ(tableInfo(db, "api_configs").size(), 10u);

  ASSERT_TRUE(AutoMigrate(db));
  std::vector<std::string> names;
  for (const auto& c : tableInfo(db, "api_configs")) names.push_back(c.name);
  // SQLite appends added columns at the end, so the two new ones come last, in the same order as
  // in a fresh table.
  EXPECT_EQ(names,
            (std::vector<std::string>{"id", "created_at", "updated_at", "deleted_at", "provider", "api_key", "base_url",
                                      "extra", "enabled", "description", "last_tested_at", "test_result"}));
  // The stored row is still there, so the columns were added to the existing table and it was not
  // replaced by an empty one.
  EXPECT_EQ(corvanta::testing::scalarText(db, "SELECT api_key FROM api_configs WHERE provider = 'tmdb'"), "enc:v1:x");
  EXPECT_EQ(indexList(db, "api_configs"),
            (std::map<std::string, bool>{{"idx_api_configs_deleted_at", false}, {"idx_api_configs_provider", true}}));
}

TEST(Migration, CreatesMissingIndexesAndKeepsForeignOnes) {
  TempDir dir;
  auto db = corvanta::testing::openMigrated(dir);
  ASSERT_TRUE(db);
  const Context ctx = Context::background();
  // Three changes are made to a migrated file: an expected index is removed, then an index and a
  // column the models do not know are added. Migration must restore the first and leave the other
  // two alone.
  ASSERT_TRUE(db->exec(ctx, "DROP INDEX `idx_media_path`"));
  ASSERT_TRUE(db->exec(ctx, "CREATE INDEX `idx_extra` ON `media`(`title`)"));
  ASSERT_TRUE(db->exec(ctx, "ALTER TABLE `media` ADD `legacy` text"));
  ASSERT_TRUE(AutoMigrate(*db));
  auto idx = indexList(*db, "media");
  // The index has to come back as a unique one. contains is tested first because operator[] would
  // insert a missing name.
  EXPECT_TRUE(idx.contains("idx_media_path") && idx["idx_media_path"]);
  EXPECT_TRUE(idx.contains("idx_extra"));
  // The column was appended by ALTER TABLE, so it is still last if migration neither dropped it
  // nor added anything after it.
  EXPECT_EQ(tableInfo(*db, "media").back().name, "legacy");
}

}  // namespace
}  // namespace corvanta::database
