/*
 * Covers the media repository: paging, search, upsert by path, probe results, deletion by library
 * and the upkeep queries. MediaRepo adds records with a chosen creation time for the tests that
 * depend on order, while MediaUpkeep builds on it with records that differ in scrape state,
 * container, size and length. Both store through Upsert, which matches on path, so their helpers
 * give each record a path of its own. Single rows are put in the bin with plain SQL, and the tests
 * then check which queries still see them.
 */
#include <map>

#include "repository_fixture.h"

namespace corvanta::repository {
namespace {

using corvanta::testing::RepositoryTest;

class MediaRepo : public RepositoryTest {
 protected:
  // The second goes into both the creation time and the path, so equal titles stay separate rows:
  // title "m" at second 7 becomes /lib/m7.mkv. A repeated library, title and second would update
  // the earlier row.
  model::Media add(const std::string& library, const std::string& title, int second, const std::string& original = "") {
    model::Media m;
    m.LibraryID = library;
    m.Title = title;
    m.OriginalName = original;
    m.Path = "/" + library + "/" + title + std::to_string(second) + ".mkv";
    m.CreatedAt = at(second);
    // EXPECT is needed here because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(repos->Media.Upsert(ctx, m));
    return m;
  }
};

TEST_F(MediaRepo, ListByLibraryPagesNewestFirstWithTheTotal) {
  for (int i = 1; i <= 45; ++i) add("lib", "m", i);
  // This row is newer than the others, so it would come first and raise the total to 46 if the
  // library filter failed.
  add("other", "x", 100);
  // With 45 rows created at seconds 1 to 45, offset 20 skips 45 to 26 and starts at 25, and offset
  // 40 leaves the five rows from 5 down to 1. A limit of 0 gives no rows, a limit of -1 gives them
  // all, and a negative offset counts as 0.
  struct Case {
    int64_t offset, limit;
    size_t rows;
    int newest;  // second of the first row
  } cases[] = {{0, 20, 20, 45}, {0, 0, 0, 0}, {40, 20, 5, 5}, {20, 20, 20, 25}, {0, -1, 45, 45}, {-3, 2, 2, 45}};
  for (const auto& c : cases) {
    auto page = repos->Media.ListByLibrary(ctx, "lib", c.offset, c.limit);
    ASSERT_TRUE(page) << page.error().message();
    // Total counts the whole library whatever the page holds, so it is 45 even when the limit is
    // 0.
    EXPECT_EQ(page->Total, 45) << c.offset << "/" << c.limit;
    ASSERT_EQ(page->Items.size(), c.rows) << c.offset << "/" << c.limit;
    // front and back are undefined on an empty vector, and the case with limit 0 has no rows.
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
  // The binned title contains "abc" and is the newest row, so it would lead the hits if search did
  // not skip deleted rows.
  ASSERT_TRUE(db->exec(ctx, "UPDATE media SET deleted_at = ? WHERE id = ?", {Time::now(), gone.ID}));

  auto hits = repos->Media.Search(ctx, "abc", 10);
  ASSERT_TRUE(hits);
  std::vector<std::string> ids;
  for (const auto& m : *hits) ids.push_back(m.ID);
  // o matches by its original name and t by its title in capitals; o comes first because it was
  // created a second later.
  EXPECT_EQ(ids, (std::vector<std::string>{o.ID, t.ID}));

  // An empty query matches every live row, so the limit alone cuts the three down to the newest
  // two.
  auto newest = repos->Media.Search(ctx, "", 2);
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->size(), 2u);
  EXPECT_EQ((*newest)[0].Title, "nothing");
  // The query is a LIKE pattern: "_" matches any one character.
  auto wild = repos->Media.Search(ctx, "a_c", 10);
  ASSERT_TRUE(wild);
  // The pattern finds "ABC" in one title and "abc" in one original name, the same two rows as the
  // plain query.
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
  // Zero means "not given" on this path, so the stored width of 1920 stays; SetProbed is the call
  // that can write a zero.
  update.Width = 0;
  update.Height = 1080;
  ASSERT_TRUE(repos->Media.Upsert(ctx, update));
  EXPECT_EQ(update.ID, first.ID) << "the record holds the stored row";
  EXPECT_EQ(update.Width, 1920);
  EXPECT_EQ(update.Height, 1080);
  EXPECT_EQ(update.Title, "New");
  // Rating was not set on the update, so this value was read back from the stored row into the
  // caller's record.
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

  // Fields left unset in the probe are written as zero or empty, since a new probe replaces the
  // old one. Container is the exception: when empty it keeps the stored value.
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
  // The row is still in the table with its deletion time set, although FindByID no longer returns
  // it.
  EXPECT_FALSE(column("media", "deleted_at", a.ID).empty());
  auto page = repos->Media.ListByLibrary(ctx, "lib", 0, 10);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Total, 0);
}

// Records for the upkeep queries: library, scrape state, container, size, seconds, binned.
class MediaUpkeep : public MediaRepo {
 protected:
  // Returns the ID because the tests compare lists of IDs. The counter n makes each path unique,
  // so equal arguments still give separate rows.
  std::string put(const std::string& library, const std::string& status, const std::string& container,
                  int64_t bytes, int seconds, bool binned = false) {
    model::Media m;
    m.LibraryID = library;
    m.Path = "/" + library + "/" + std::to_string(++n) + ".mkv";
    m.ScrapeStatus = status;
    m.Container = container;
    m.SizeBytes = bytes;
    m.DurationSec = seconds;
    EXPECT_TRUE(repos->Media.Upsert(ctx, m));
    if (binned) {
      // A soft delete by ID bins one record, where DeleteByLibrary would take the whole library.
      EXPECT_TRUE(db->exec(ctx, "UPDATE media SET deleted_at = ? WHERE id = ?", {Time::now(), m.ID}));
    }
    return m.ID;
  }
  int n = 0;
};

TEST_F(MediaUpkeep, ListsFilterByLibraryAndStateAndOnlyExportSeesTheBin) {
  const auto matchedA = put("a", "matched", "mkv", 1, 1);
  const auto binnedA = put("a", "matched", "mkv", 1, 1, true);
  const auto matchedB = put("b", "matched", "mkv", 1, 1);
  const auto pendingA = put("a", "pending", "mkv", 1, 1);
  // A binned pending record whose ID is not kept: it must be missing from the pending lists below.
  put("a", "pending", "mkv", 1, 1, true);
  const auto pendingB = put("b", "pending", "mkv", 1, 1);

  using IDs = std::vector<std::string>;
  auto matched = repos->Media.ListMatchedIDs(ctx, "a");
  ASSERT_TRUE(matched) << matched.error().message();
  // The matched list includes the binned record, unlike ListPendingScrape and ListInLibrary below.
  EXPECT_EQ(*matched, (IDs{matchedA, binnedA}));
  auto everyMatched = repos->Media.ListMatchedIDs(ctx, "");
  ASSERT_TRUE(everyMatched);
  // An empty library name means all libraries: two matched records in "a", one of them binned, and
  // one in "b".
  EXPECT_EQ(everyMatched->size(), 3u);

  auto ids = [](const Result<std::vector<model::Media>>& rows) {
    IDs out;
    for (const auto& m : *rows) out.push_back(m.ID);
    return out;
  };
  EXPECT_EQ(ids(repos->Media.ListPendingScrape(ctx, "a")), (IDs{pendingA}));
  EXPECT_EQ(ids(repos->Media.ListPendingScrape(ctx, "")), (IDs{pendingA, pendingB}));
  EXPECT_EQ(ids(repos->Media.ListInLibrary(ctx, "b")), (IDs{matchedB, pendingB}));
}

TEST_F(MediaUpkeep, UsageSumsLiveRecordsPerLibraryAndContainer) {
  put("a", "pending", "mkv", 100, 10);
  put("a", "pending", "", 20, 2);
  put("a", "pending", "mp4", 5000, 500, true);
  put("b", "pending", "mp4", 3, 1);

  // Library "a" counts two live rows with 100 + 20 bytes and 10 + 2 seconds; its binned row of
  // 5000 bytes is left out. An empty name adds "b" for 123 bytes and 13 seconds, and an unknown
  // library gives zeros, not an error.
  struct Case {
    std::string library;
    MediaUsage want;
  } cases[] = {{"a", {2, 120, 12}}, {"b", {1, 3, 1}}, {"", {3, 123, 13}}, {"none", {0, 0, 0}}};
  for (const auto& c : cases) {
    auto u = repos->Media.Usage(ctx, c.library);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->Count, c.want.Count) << c.library;
    EXPECT_EQ(u->Bytes, c.want.Bytes) << c.library;
    EXPECT_EQ(u->Seconds, c.want.Seconds) << c.library;
  }

  auto byContainer = repos->Media.UsageByContainer(ctx);
  ASSERT_TRUE(byContainer);
  // Collecting into a map keeps the check independent of the order in which the containers are
  // returned.
  std::map<std::string, std::pair<int64_t, int64_t>> got;
  for (const auto& c : *byContainer) got[c.Container] = {c.Count, c.Bytes};
  // The record with an empty container is reported as "unknown", and mp4 shows 3 bytes because the
  // binned mp4 is not counted.
  EXPECT_EQ(got, (std::map<std::string, std::pair<int64_t, int64_t>>{
                     {"mkv", {1, 100}}, {"mp4", {1, 3}}, {"unknown", {1, 20}}}));
}

}  // namespace
}  // namespace corvanta::repository
