#include "repository_fixture.h"

namespace corvanta::repository {
namespace {

using corvanta::testing::RepositoryTest;

class MediaRepo : public RepositoryTest {
 protected:
  model::Media add(const std::string& library, const std::string& title, int second, const std::string& original = "") {
    model::Media m;
    m.LibraryID = library;
    m.Title = title;
    m.OriginalName = original;
    m.Path = "/" + library + "/" + title + std::to_string(second) + ".mkv";
    m.CreatedAt = at(second);
    EXPECT_TRUE(repos->Media.Upsert(ctx, m));
    return m;
  }
};

TEST_F(MediaRepo, ListByLibraryPagesNewestFirstWithTheTotal) {
  for (int i = 1; i <= 45; ++i) add("lib", "m", i);
  add("other", "x", 100);
  struct Case {
    int64_t offset, limit;
    size_t rows;
    int newest;  // second of the first row
  } cases[] = {{0, 20, 20, 45}, {0, 0, 0, 0}, {40, 20, 5, 5}, {20, 20, 20, 25}, {0, -1, 45, 45}, {-3, 2, 2, 45}};
  for (const auto& c : cases) {
    auto page = repos->Media.ListByLibrary(ctx, "lib", c.offset, c.limit);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->Total, 45) << c.offset << "/" << c.limit;
    ASSERT_EQ(page->Items.size(), c.rows) << c.offset << "/" << c.limit;
    if (c.rows) {
      EXPECT_EQ(page->Items.front().CreatedAt, at(c.newest));
      EXPECT_GT(page->Items.front().CreatedAt, page->Items.back().CreatedAt);
    }
  }
}

TEST_F(MediaRepo, SearchMatchesTitleOrOriginalNameInAnyCase) {
  auto t = add("lib", "xABCy", 1);
  auto o = add("lib", "plain", 2, "the abc file");
  add("lib", "nothing", 3);
  auto gone = add("lib", "abc deleted", 4);
  ASSERT_TRUE(db->exec(ctx, "UPDATE media SET deleted_at = ? WHERE id = ?", {Time::now(), gone.ID}));

  auto hits = repos->Media.Search(ctx, "abc", 10);
  ASSERT_TRUE(hits);
  std::vector<std::string> ids;
  for (const auto& m : *hits) ids.push_back(m.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{o.ID, t.ID}));

  auto newest = repos->Media.Search(ctx, "", 2);
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->size(), 2u);
  EXPECT_EQ((*newest)[0].Title, "nothing");
  // The query is a LIKE pattern: "_" matches any one character.
  auto wild = repos->Media.Search(ctx, "a_c", 10);
  ASSERT_TRUE(wild);
  EXPECT_EQ(wild->size(), 2u);
}

TEST_F(MediaRepo, UpsertByPathWritesOnlyNonZeroFields) {
  model::Media first;
  first.Title = "Old";
  first.Path = "/films/x.mkv";
  first.Width = 1920;
  first.Rating = 7.8f;
  ASSERT_TRUE(repos->Media.Upsert(ctx, first));

  model::Media update;
  update.Title = "New";
  update.Path = "/films/x.mkv";
  update.Width = 0;
  update.Height = 1080;
  ASSERT_TRUE(repos->Media.Upsert(ctx, update));
  EXPECT_EQ(update.ID, first.ID) << "the record holds the stored row";
  EXPECT_EQ(update.Width, 1920);
  EXPECT_EQ(update.Height, 1080);
  EXPECT_EQ(update.Title, "New");
  EXPECT_FLOAT_EQ(update.Rating, 7.8f);
  EXPECT_EQ(update.CreatedAt, first.CreatedAt);
  EXPECT_EQ(rows("media"), 1);
  EXPECT_EQ(column("media", "width", first.ID), "1920");
}

TEST_F(MediaRepo, SetProbedWritesZerosAndKeepsAnUnnamedContainer) {
  model::Media m;
  m.Title = "clip";
  m.Path = "/films/clip.mkv";
  m.Width = 1920;
  m.VideoCodec = "h264";
  m.Container = "mkv";
  ASSERT_TRUE(repos->Media.Upsert(ctx, m));

  model::MediaProbe audioOnly;
  audioOnly.DurationSec = 61;
  audioOnly.AudioCodec = "flac";
  ASSERT_TRUE(repos->Media.SetProbed(ctx, m.ID, audioOnly));
  auto stored = repos->Media.FindByID(ctx, m.ID);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->DurationSec, 61);
  EXPECT_EQ((*stored)->Width, 0);
  EXPECT_EQ((*stored)->VideoCodec, "");
  EXPECT_EQ((*stored)->AudioCodec, "flac");
  EXPECT_EQ((*stored)->Container, "mkv");

  audioOnly.Container = "flac";
  ASSERT_TRUE(repos->Media.SetProbed(ctx, m.ID, audioOnly));
  EXPECT_EQ(column("media", "container", m.ID), "flac");
}

TEST_F(MediaRepo, DeleteByLibrarySoftDeletesOnlyThatLibrary) {
  auto a = add("lib", "a", 1);
  auto b = add("other", "b", 2);
  ASSERT_TRUE(repos->Media.DeleteByLibrary(ctx, "lib"));
  EXPECT_FALSE(repos->Media.FindByID(ctx, a.ID)->has_value());
  EXPECT_TRUE(repos->Media.FindByID(ctx, b.ID)->has_value());
  EXPECT_FALSE(column("media", "deleted_at", a.ID).empty());
  auto page = repos->Media.ListByLibrary(ctx, "lib", 0, 10);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Total, 0);
}

}  // namespace
}  // namespace corvanta::repository
