/*
 * Checks what the repositories store when a new record leaves fields at zero, and what they write
 * back into the caller's record. Where a column has a default, a zero or false value is replaced
 * by it; subscriptions and notify channels instead store the flag as given. Missing identifiers
 * and times are filled in place, which is why later checks can use the record's ID straight after
 * a create. The last test shows that a soft-deleted media row still occupies its path.
 */
#include "repository_fixture.h"

namespace corvanta::repository {
namespace {

using corvanta::testing::RepositoryTest;

class InsertRule : public RepositoryTest {};

TEST_F(InsertRule, ZeroValuesWithADefaultAreStoredAsTheDefault) {
  model::Library lib;
  lib.Name = "Films";
  lib.Path = "/films";
  ASSERT_TRUE(repos->Library.Create(ctx, lib));
  // Create takes the record by reference and updates it: Enabled was false before the call and is
  // true after it.
  EXPECT_TRUE(lib.Enabled) << "the record shows what was stored";

  model::User user;
  user.Username = "bob";
  user.PasswordHash = "h";
  ASSERT_TRUE(repos->User.Create(ctx, user));

  model::Media media;
  media.Title = "A";
  media.Path = "/films/a.mkv";
  ASSERT_TRUE(repos->Media.Upsert(ctx, media));

  model::DownloadTask task;
  task.Source = "magnet";
  task.URL = "magnet:?xt=1";
  ASSERT_TRUE(repos->Download.Create(ctx, task));

  model::ApiConfig cfg;
  cfg.Provider = "tmdb";
  ASSERT_TRUE(repos->ApiConfig.Upsert(ctx, cfg));

  model::DownloadClient client;
  client.Name = "qb";
  client.Type = "qbittorrent";
  client.Host = "http://127.0.0.1:1";
  ASSERT_TRUE(repos->DownloadClient.Create(ctx, client));

  model::UserPermission perm;  // every flag false
  // Create filled user.ID in place, so the user has to be stored before its permission can refer
  // to it.
  perm.UserID = user.ID;
  ASSERT_TRUE(repos->Permission.Upsert(ctx, perm));

  // Values are compared as text because column reads through plain SQL, so flags appear as "1" or
  // "0". Pairs such as can_play_media and can_edit_media show that a false flag becomes 1 only
  // where the default is 1.
  struct Case {
    const char* table;
    const char* column;
    std::string id;
    const char* stored;
  } cases[] = {
      {"libraries", "enabled", lib.ID, "1"},
      {"libraries", "type", lib.ID, "movie"},
      {"users", "role", user.ID, "user"},
      {"users", "tier", user.ID, "free"},
      {"users", "is_active", user.ID, "1"},
      {"users", "force_password_reset", user.ID, "0"},
      {"media", "scrape_status", media.ID, "pending"},
      {"media", "nsfw", media.ID, "0"},
      {"download_tasks", "status", task.ID, "queued"},
      {"api_configs", "enabled", cfg.ID, "1"},
      {"download_clients", "enabled", client.ID, "1"},
      {"user_permissions", "can_play_media", perm.ID, "1"},
      {"user_permissions", "can_edit_media", perm.ID, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(column(c.table, c.column, c.id), c.stored) << c.table << "." << c.column;
}

TEST_F(InsertRule, SubscriptionsAndChannelsStoreTheGivenFlag) {
  // Both values are tried because these two tables do not follow the default rule above: a false
  // Enabled must arrive as 0 and not be turned into 1.
  for (bool enabled : {false, true}) {
    model::Subscription sub;
    sub.Name = "feed";
    sub.FeedURL = "http://127.0.0.1/rss";
    sub.Enabled = enabled;
    ASSERT_TRUE(repos->Subscription.Create(ctx, sub));
    EXPECT_EQ(column("subscriptions", "enabled", sub.ID), enabled ? "1" : "0");

    model::NotifyChannel ch;
    ch.Name = "tg";
    ch.Type = "telegram";
    ch.Enabled = enabled;
    ASSERT_TRUE(repos->NotifyChannel.Create(ctx, ch));
    EXPECT_EQ(column("notify_channels", "enabled", ch.ID), enabled ? "1" : "0");
  }
}

TEST_F(InsertRule, IdentifiersAndTimesAreFilledInPlace) {
  model::Library preset;
  preset.ID = "fixed-id";
  preset.Name = "n";
  preset.Path = "/p";
  // A fixed past time can be told apart from the clock, so a Create that overwrote it would be
  // noticed.
  preset.CreatedAt = at(5);
  ASSERT_TRUE(repos->Library.Create(ctx, preset));
  EXPECT_EQ(preset.ID, "fixed-id");
  EXPECT_EQ(preset.CreatedAt, at(5)) << "a given creation time stays";
  EXPECT_FALSE(preset.UpdatedAt.isZero());
  EXPECT_EQ(column("libraries", "created_at", "fixed-id"), at(5).sqlText());
  // UpdatedAt was not given, so the stored text must equal the stamp that Create put into the
  // record.
  EXPECT_EQ(column("libraries", "updated_at", "fixed-id"), preset.UpdatedAt.sqlText());
  EXPECT_EQ(rows("libraries", "id = ? AND deleted_at IS NULL", {"fixed-id"}), 1);

  model::Library fresh;
  fresh.Name = "n";
  fresh.Path = "/q";
  ASSERT_TRUE(repos->Library.Create(ctx, fresh));
  // An empty ID is replaced by a generated one of 36 characters, whereas "fixed-id" above was
  // kept.
  EXPECT_EQ(fresh.ID.size(), 36u);
  EXPECT_FALSE(fresh.CreatedAt.isZero());
  auto found = repos->Library.FindByID(ctx, fresh.ID);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->CreatedAt, fresh.CreatedAt) << "times survive the store to the nanosecond";

  model::RefreshToken tok;
  tok.UserID = "u";
  // The record carries the result of HashToken and not the token text itself.
  tok.TokenHash = HashToken("t");
  ASSERT_TRUE(repos->RefreshToken.Create(ctx, tok));
  EXPECT_EQ(tok.ID.size(), 36u);
}

TEST_F(InsertRule, ASoftDeletedMediaKeepsItsPathReserved) {
  model::Media m;
  m.LibraryID = "lib";
  m.Title = "A";
  m.Path = "/films/a.mkv";
  ASSERT_TRUE(repos->Media.Upsert(ctx, m));
  // This is a soft delete: the row stays in the table and still counts for the unique index on
  // path.
  ASSERT_TRUE(repos->Media.DeleteByLibrary(ctx, "lib"));
  model::Media again;
  again.Title = "A";
  again.Path = m.Path;
  // Upsert does not revive the deleted row. The new record collides with it on the path, and the
  // caller gets the unique violation as an error.
  Status st = repos->Media.Upsert(ctx, again);
  ASSERT_FALSE(st);
  EXPECT_TRUE(database::isUniqueViolation(st.error())) << st.error().message();
}

}  // namespace
}  // namespace corvanta::repository
