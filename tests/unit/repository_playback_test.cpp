/*
 * Covers what a user does with media: favourites, playback history and playlists. A favourite is
 * toggled by removing its row for good, because a soft-deleted row would block the next insert
 * through the unique index. History keeps one row for each user and media item and overwrites it
 * on every upsert. The listing tests store records of known times and check order, owner and
 * limit.
 */
#include "repository_fixture.h"

namespace corvanta::repository {
namespace {

using corvanta::testing::RepositoryTest;

class PlaybackRepo : public RepositoryTest {};

TEST_F(PlaybackRepo, ToggleAddsRemovesForGoodAndAddsAgain) {
  std::vector<bool> states;
  // Three rounds go on, off, on. The last one shows that the removal left nothing behind that
  // blocks a new insert.
  for (int i = 0; i < 3; ++i) {
    auto [on, st] = repos->Favorite.Toggle(ctx, "u1", "m1");
    ASSERT_TRUE(st) << st.error().message();
    states.push_back(on);
    if (i == 1) {
      EXPECT_EQ(rows("favorites", "user_id = 'u1' AND media_id = 'm1'"), 0) << "no row, live or deleted";
    }
  }
  EXPECT_EQ(states, (std::vector<bool>{true, false, true}));
  auto favs = repos->Favorite.ListByUser(ctx, "u1");
  ASSERT_TRUE(favs);
  ASSERT_EQ(favs->size(), 1u);
  EXPECT_EQ((*favs)[0].MediaID, "m1");
}

TEST_F(PlaybackRepo, ToggleReportsTrueWithTheErrorOfAFailedInsert) {
  // A soft-deleted favourite still holds the pair in the unique index.
  ASSERT_TRUE(db->exec(ctx, "INSERT INTO favorites (id, user_id, media_id, deleted_at) VALUES ('f', 'u1', 'm1', ?)",
                       {Time::now()}));
  auto [on, st] = repos->Favorite.Toggle(ctx, "u1", "m1");
  // The flag names the state that was attempted, not the one reached, so a caller has to check st
  // before relying on it.
  EXPECT_TRUE(on);
  ASSERT_FALSE(st);
  EXPECT_TRUE(database::isUniqueViolation(st.error()));
}

TEST_F(PlaybackRepo, HistoryUpsertKeepsOneRowPerPair) {
  model::PlaybackHistory h;
  h.UserID = "u1";
  h.MediaID = "m1";
  h.PositionMs = 1000;
  h.WatchedAt = at(1);
  ASSERT_TRUE(repos->History.Upsert(ctx, h));
  // Kept from the first write so the second can be shown to reuse the same row; later starts
  // without an ID or a creation time.
  const std::string id = h.ID;
  const Time created = h.CreatedAt;

  model::PlaybackHistory later;
  later.UserID = "u1";
  later.MediaID = "m1";
  later.PositionMs = 0;  // written even when zero
  later.DurationMs = 90000;
  later.Completed = true;
  later.WatchedAt = at(2);
  ASSERT_TRUE(repos->History.Upsert(ctx, later));
  EXPECT_EQ(later.ID, id);
  EXPECT_EQ(later.CreatedAt, created);
  EXPECT_EQ(rows("playback_histories"), 1);
  // A position of 0 is stored as given, unlike the zeros in a media upsert, so going back to the
  // start replaces the old 1000.
  EXPECT_EQ(column("playback_histories", "position_ms", id), "0");
  EXPECT_EQ(column("playback_histories", "completed", id), "1");
  EXPECT_EQ(column("playback_histories", "watched_at", id), at(2).sqlText());
}

TEST_F(PlaybackRepo, HistoryListsMostRecentlyWatchedFirst) {
  // Stored in the order 3, 1, 2, so neither insertion order nor its reverse gives the expected m3,
  // m2.
  for (int i : {3, 1, 2}) {
    model::PlaybackHistory h;
    h.UserID = "u1";
    h.MediaID = "m" + std::to_string(i);
    h.WatchedAt = at(i);
    ASSERT_TRUE(repos->History.Upsert(ctx, h));
  }
  model::PlaybackHistory other;
  other.UserID = "u2";
  other.MediaID = "m9";
  ASSERT_TRUE(repos->History.Upsert(ctx, other));
  // Three rows belong to u1, so the limit of 2 drops m1, the one watched longest ago.
  auto list = repos->History.ListByUser(ctx, "u1", 2);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].MediaID, "m3");
  EXPECT_EQ((*list)[1].MediaID, "m2");
}

TEST_F(PlaybackRepo, PlaylistsListNewestFirstPerUser) {
  for (int i : {1, 2}) {
    model::Playlist p;
    p.UserID = "u1";
    p.Name = "p" + std::to_string(i);
    p.CreatedAt = at(i);
    ASSERT_TRUE(repos->Playlist.Create(ctx, p));
  }
  auto list = repos->Playlist.ListByUser(ctx, "u1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Name, "p2");
  // A user without playlists gets a successful, empty list and not an error.
  EXPECT_TRUE(repos->Playlist.ListByUser(ctx, "u2")->empty());
}

}  // namespace
}  // namespace corvanta::repository
