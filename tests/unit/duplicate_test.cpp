// Fingerprints, the choice of the primary copy, and a detection run over real files and a
// real database: groups, marks, stored fingerprints, progress events, cancellation, Unmark.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "ops_db_fixture.h"
#include "platform/crypto/hash.h"
#include "service/duplicate.h"
#include "service/ws_hub.h"

namespace corvanta::service {
namespace {

using corvanta::opstest::DbFixture;
using corvanta::testing::LogRecorder;
using model::Media;

constexpr int64_t MiB = 1048576;

// Bytes that differ at every offset, so a block read from the wrong place gives another digest.
std::string pattern(int64_t size, uint8_t seed = 0) {
  std::string s(size_t(size), '\0');
  // The i / 4099 term breaks the 256-byte cycle that i * 131 alone would have, so blocks a whole
  // MiB apart still differ. The seed shifts all bytes alike and gives equal size with other
  // content.
  for (int64_t i = 0; i < size; ++i) s[size_t(i)] = char((i * 131 + i / 4099 + seed) & 0xff);
  return s;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The bytes a large file is expected to be hashed from: the first MiB, the MiB centred on the
// middle, and the last. At 3 MiB + 1 they start at 0, 1048576 and 2097153, leaving out just the
// byte at 2097152. The content must be at least 1 MiB long, or the last offset goes negative and
// substr throws.
std::string sampled(const std::string& c) {
  const int64_t n = int64_t(c.size());
  return c.substr(0, MiB) + c.substr(size_t(n / 2 - MiB / 2), MiB) + c.substr(size_t(n - MiB), MiB);
}

TEST(SparseFileHash, WholeUpToThreeMiBThreeBlocksAbove) {
  corvanta::testing::TempDir dir;
  struct Case {
    int64_t size;
    bool sparse;
  } cases[] = {{0, false}, {1000, false}, {3 * MiB, false}, {3 * MiB + 1, true}, {7 * MiB + 12345, true}};
  // At exactly 3 MiB the three blocks would join up to the whole content, so both ways of hashing
  // agree there; one byte more is the first size that tells them apart.
  for (const auto& c : cases) {
    const std::string content = pattern(c.size), path = dir.file("f" + std::to_string(c.size));
    writeFile(path, content);
    auto fp = SparseFileHash(path);
    ASSERT_TRUE(fp) << fp.error().message();
    const std::string fed = c.sparse ? sampled(content) : content;
    EXPECT_EQ(*fp, crypto::hex(crypto::md5(fed)) + "-" + std::to_string(c.size)) << c.size;
  }
  // A fixed MD5 of empty input, so this check does not lean on the crypto helpers used in the
  // loop. It reads the f0 file that the loop wrote.
  EXPECT_EQ(*SparseFileHash(dir.file("f0")), "d41d8cd98f00b204e9800998ecf8427e-0");
  EXPECT_EQ(SparseFileHash("").error().message(), "empty path");
  EXPECT_FALSE(SparseFileHash(dir.file("missing")));
}

TEST(SparseFileHash, OnlyTheSampledBlocksCount) {
  corvanta::testing::TempDir dir;
  // In 8 MiB the sampled ranges are 0 to 1, 3.5 to 4.5 and 7 to 8 MiB. The flip at 1.5 MiB falls
  // between them and the one at 4 MiB inside, and neither changes the size part of the
  // fingerprint.
  std::string a = pattern(8 * MiB);
  std::string outside = a, inside = a;
  outside[size_t(MiB + MiB / 2)] ^= 1;  // between the first and the middle block
  inside[size_t(4 * MiB)] ^= 1;         // in the middle block
  writeFile(dir.file("a"), a);
  writeFile(dir.file("outside"), outside);
  writeFile(dir.file("inside"), inside);
  EXPECT_EQ(*SparseFileHash(dir.file("a")), *SparseFileHash(dir.file("outside")));
  EXPECT_NE(*SparseFileHash(dir.file("a")), *SparseFileHash(dir.file("inside")));
}

TEST(PickPrimary, MatchedThenLargerThenSmallerID) {
  auto rec = [](std::string id, std::string status, int64_t size) {
    Media m;
    m.ID = std::move(id);
    m.ScrapeStatus = std::move(status);
    m.SizeBytes = size;
    return m;
  };
  struct Case {
    std::vector<Media> group;
    std::vector<std::string> order;
  } cases[] = {
      {{rec("a", "pending", 9), rec("b", "matched", 1)}, {"b", "a"}},
      {{rec("a", "pending", 1), rec("b", "pending", 9)}, {"b", "a"}},
      {{rec("c", "matched", 5), rec("b", "matched", 5), rec("a", "failed", 5)}, {"b", "c", "a"}},
      {{rec("b", "Matched", 5), rec("a", "pending", 5)}, {"a", "b"}},  // exactly "matched" only
  };
  // The loop variable is not const because pickPrimary sorts the group in place; the primary it
  // returns is also the first element afterwards. In the third case b and c tie on status and
  // size, so the ID decides, while a stays last despite the smallest ID.
  for (auto& c : cases) {
    EXPECT_EQ(pickPrimary(c.group).ID, c.order.front());
    std::vector<std::string> got;
    for (const auto& m : c.group) got.push_back(m.ID);
    EXPECT_EQ(got, c.order);
  }
}

class DetectTest : public ::testing::Test {
 protected:
  std::string addFile(const std::string& name, const std::string& content, const std::string& library,
                      const std::string& status = "pending") {
    const std::string path = f.dir.file(name);
    writeFile(path, content);
    Media m;
    m.LibraryID = library;
    m.Title = name;
    m.Path = path;
    m.SizeBytes = int64_t(content.size());
    m.ScrapeStatus = status;
    // The ID is read back from m after Upsert, which is relied on to fill it in. EXPECT is used
    // because a gtest ASSERT cannot return from a function with a result.
    EXPECT_TRUE(f.repo.Media.Upsert(Context::background(), m));
    return m.ID;
  }
  // Unwraps the lookup result and the row inside it without a check, so the id must belong to a
  // stored row.
  Media row(const std::string& id) { return **f.repo.Media.FindByID(Context::background(), id); }
  std::vector<json::Json> events() {
    std::vector<json::Json> out;
    Event ev;
    // The deadline is the present moment, so this drains what is already queued and never waits
    // for more. Tests that count events must first wait until they have arrived.
    while (sub->Out.pop(ev, {}, BoundedQueue<Event>::Clock::now()) == BoundedQueue<Event>::Wait::Item)
      out.push_back(ev.Payload ? *ev.Payload : json::Json());
    return out;
  }

  LogRecorder log;
  DbFixture f;
  Hub hub{log};
  std::shared_ptr<Subscriber> sub;
  // Declared after log, f and hub because it is built from them; members are destroyed in reverse
  // order, so it also goes first.
  DuplicateService svc{log, f.repo, hub};
  void SetUp() override {
    hub.Start();
    sub = hub.Subscribe("t", {"duplicate"});
  }
};

TEST_F(DetectTest, GroupsMarksAndStoresFingerprints) {
  const std::string film = pattern(4 * MiB);
  const auto plain = addFile("copy1.mkv", film, "L1");
  const auto matched = addFile("copy2.mkv", film, "L1", "matched");
  const auto other = addFile("other.mkv", pattern(4 * MiB, 7), "L1");
  const auto elsewhere = addFile("copy3.mkv", film, "L2");
  f.addMedia(f.dir.file("vanished.mkv"));  // no file: skipped

  auto report = svc.Detect(Context::background(), "L1");
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->TotalScanned, 3);
  EXPECT_EQ(report->GroupsFound, 1);
  EXPECT_EQ(report->ItemsMarked, 1);
  ASSERT_EQ(report->Groups.size(), 1u);
  EXPECT_EQ(report->Groups[0].Primary.ID, matched);
  ASSERT_EQ(report->Groups[0].Duplicates.size(), 1u);
  EXPECT_EQ(report->Groups[0].Duplicates[0].ID, plain);
  EXPECT_TRUE(row(plain).IsDuplicate);
  EXPECT_EQ(row(plain).DuplicateOf, matched);
  EXPECT_FALSE(row(matched).IsDuplicate);
  EXPECT_FALSE(row(other).FileHash.empty());
  EXPECT_TRUE(row(elsewhere).FileHash.empty()) << "another library was hashed";

  // Events can reach the queue after Detect has returned. Four are due: one for each of the three
  // hashed files and the closing summary.
  ASSERT_TRUE(opstest::eventually([&] { return sub->Out.size() >= 4; }));
  auto evs = events();
  ASSERT_EQ(evs.size(), 4u);
  EXPECT_EQ(evs[0], (json::Json{{"current", "copy1.mkv"}, {"hashed", 1}, {"total", 3}}));
  EXPECT_EQ(evs[3], (json::Json{{"finished", true}, {"groups", 1}, {"marked", 1}}));

  // All fingerprints stored: the second run over every library hashes only the new one.
  auto all = svc.Detect(Context::background(), "");
  ASSERT_TRUE(all);
  // Counts rows, not hashed files: the four written files and the vanished one. The two marked are
  // copy1, marked already by the first run, and copy3, which now joins the group across libraries.
  EXPECT_EQ(all->TotalScanned, 5);
  EXPECT_EQ(all->ItemsMarked, 2);
  ASSERT_TRUE(opstest::eventually([&] { return sub->Out.size() >= 2; }));
  evs = events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0]["total"], 2) << "the vanished file is tried again, the stored ones are not";

  auto unmarked = svc.Unmark(Context::background(), "L1");
  ASSERT_TRUE(unmarked);
  EXPECT_EQ(*unmarked, 1);
  EXPECT_FALSE(row(plain).IsDuplicate);
  EXPECT_EQ(row(plain).DuplicateOf, "");
  EXPECT_TRUE(row(elsewhere).IsDuplicate) << "another library was unmarked";
  // An empty library name means all libraries; one mark is left by then, that of copy3.
  EXPECT_EQ(*svc.Unmark(Context::background(), ""), 1);
  EXPECT_FALSE(row(elsewhere).IsDuplicate);
}

TEST_F(DetectTest, NoGroupsAndCancelledRuns) {
  addFile("a.mkv", "one", "L1");
  // Same length as a.mkv but other bytes, so equal size alone must not form a group.
  addFile("b.mkv", "two", "L1");
  auto report = svc.Detect(Context::background(), "L1");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->GroupsFound, 0);
  EXPECT_EQ(toJson(*report)["groups"], nullptr);

  // Identical content that would form a group in a full run, so the missing marks below are due to
  // the cancellation.
  const auto a = addFile("c.mkv", "same", "L3"), b = addFile("d.mkv", "same", "L3");
  auto cancelled = Context::withCancel(Context::background());
  cancelled.cancel();
  auto st = svc.Detect(cancelled, "L3");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context canceled");
  EXPECT_FALSE(row(a).IsDuplicate);
  EXPECT_FALSE(row(b).IsDuplicate);
}

}  // namespace
}  // namespace corvanta::service
