// The metadata routes in-process over the real containers, with the loopback metadata
// stand-in: scraping one record or a library (and after a scan), NFO export, discovery lists
// and their permission flag.
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/media_api_fixture.h"
#include "service/scraper.h"
#include "support/fake_metadata.h"

namespace corvanta::apitest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::FakeMetadata;

// Runs the scrape, NFO export and discovery routes against a fake provider server whose answers
// each test can set or switch to failure. SetUp seeds one movie and one Bangumi subject, then
// withTMDbKey points the configuration at the fake and rebuilds the services, so a test that needs
// another key calls it again. Requests go through the routes, while status() reads the stored
// record directly. Library scrapes and the enrichment after a scan finish after the response, so
// tests poll through settled() before they look at the result.
class MetadataRoutes : public MediaApiTest {
 protected:
  void SetUp() override {
    MediaApiTest::SetUp();
    fake_.tmdbMovie("heat", {{"id", 949}, {"title", "Heat"}, {"release_date", "1995-12-15"}, {"vote_average", 7.9}});
    fake_.bangumiSubject("bebop", {{"id", 253}, {"name_cn", "星际牛仔"}});
    withTMDbKey("tmdb-secret-key");
  }
  // The configuration is changed before rebuild() so that the rebuilt services see it, and the
  // pause is set afterwards because it belongs to the scraper reached through svc_. Passing an
  // empty string gives the unconfigured state.
  void withTMDbKey(const std::string& key) {
    fake_.pointAt(cfg_);
    cfg_.Secrets.TMDbAPIKey = key;
    rebuild();
    svc_->Scraper.setPause(0ms);
  }
  // A failed lookup and a missing record both give "gone", so a caller comparing with "matched"
  // fails instead of dereferencing nothing.
  std::string status(const std::string& id) {
    auto m = repo_->Media.FindByID(Context::background(), id);
    return m && *m ? (*m)->ScrapeStatus : "gone";
  }
  // Waits (bounded) until the record leaves "pending".
  std::string settled(const std::string& id) {
    // At most 200 rounds of 20 ms, about 4 seconds. Any other status ends the wait, "gone"
    // included; on timeout the result is still "pending", which the caller's expectation then
    // reports.
    for (int i = 0; i < 200 && status(id) == "pending"; ++i) std::this_thread::sleep_for(20ms);
    return status(id);
  }

  FakeMetadata fake_;
};

TEST_F(MetadataRoutes, ScrapeOneRecord) {
  const auto lib = library("movie");
  const auto id = media(lib, "Heat.1995", {});
  EXPECT_EQ(req("POST", "/api/media/no-such-id/scrape").json(), Json::parse(R"({"error":"not found"})"));
  auto a = req("POST", "/api/media/" + id + "/scrape");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json()["title"], "Heat");
  EXPECT_EQ(a.json()["tmdb_id"], 949);
  EXPECT_EQ(a.json()["scrape_status"], "matched");
  // A separate read shows that the match was stored, not merely returned in the scrape response.
  EXPECT_EQ(req("GET", "/api/media/" + id).json()["tmdb_id"], 949);

  // An unmatched record is a success too; a failing provider is not.
  const auto unknown = media(lib, "Unknown Film", {});
  auto none = req("POST", "/api/media/" + unknown + "/scrape");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.json()["scrape_status"], "no_match");
  // The same record is scraped again: its earlier "no_match" does not stop a new provider request,
  // so the outage shows up as a 500.
  fake_.setMode("tmdb", FakeMetadata::Mode::Fail);
  auto failed = req("POST", "/api/media/" + unknown + "/scrape");
  EXPECT_EQ(failed.status, 500);
  // The message carries the request's address without its query string, and the log check below
  // makes sure the key does not surface there either.
  EXPECT_EQ(failed.json(), Json({{"error", "tmdb " + fake_.base() + "/3/search/movie: 500"}}));
  EXPECT_EQ(log_->text().find("tmdb-secret-key"), std::string::npos);
}

TEST_F(MetadataRoutes, BothScrapeRoutesNeedTheTMDbKey) {
  withTMDbKey("");
  const auto anime = library("anime");
  const auto id = media(anime, "Bebop", {});
  // The key is required even for an anime library, whose titles another test matches through
  // Bangumi without one.
  for (const auto& path : {"/api/media/" + id + "/scrape", "/api/libraries/" + anime + "/scrape"}) {
    auto a = req("POST", path);
    EXPECT_EQ(a.status, 412) << path;
    EXPECT_EQ(a.json(), Json::parse(R"({"error":"tmdb api key not configured"})"));
  }
  // The refusal comes before any provider is contacted, so the fake has recorded nothing.
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(MetadataRoutes, LibraryScrapeRunsInTheBackground) {
  const auto lib = library("movie");
  const auto id = media(lib, "Heat", {});
  auto a = req("POST", "/api/libraries/" + lib + "/scrape");
  // 202 says only that the work was accepted; the record's own status, polled below, tells when it
  // is finished.
  EXPECT_EQ(a.status, 202);
  EXPECT_EQ(a.body, R"({"status":"scraping"})");
  EXPECT_EQ(settled(id), "matched");
  // An id that names no library is accepted and finds nothing.
  EXPECT_EQ(req("POST", "/api/libraries/nothing/scrape").status, 202);
}

TEST_F(MetadataRoutes, ScanStartsEnrichmentWithoutTMDbKey) {
  // Without the key the explicit scrape routes answer 412, but a scan still enriches: the anime
  // record is matched through the seeded Bangumi subject.
  withTMDbKey("");
  const fs::path folder = dir_.path() / "anime";
  fs::create_directories(folder);
  // Plain text is enough here, since the scan must list the file even though it is no playable
  // video.
  std::ofstream(folder / "Bebop EP01.mkv") << "not really a video";
  const auto lib = library("anime", folder.string());
  ASSERT_EQ(req("POST", "/api/libraries/" + lib + "/scan").status, 200);
  auto listed = req("GET", "/api/libraries/" + lib + "/media").json();
  // The record is already listed when the scan has answered; only its enrichment has to be waited
  // for.
  ASSERT_EQ(listed["items"].size(), 1u);
  const std::string id = listed["items"][0]["id"];
  EXPECT_EQ(settled(id), "matched");
  // The title comes from the subject's name_cn and replaces the one taken from the file name.
  EXPECT_EQ(req("GET", "/api/media/" + id).json()["title"], "星际牛仔");
  // One scanned file leads to exactly one subject search, so a repeated lookup would fail here.
  EXPECT_EQ(fake_.requests("/search/subject/").size(), 1u);
}

TEST_F(MetadataRoutes, NFOExport) {
  const auto lib = library("movie");
  const fs::path folder = dir_.path() / "films" / "The Matrix (1999)";
  fs::create_directories(folder);
  const auto matrix = media(lib, "The Matrix", {{"path", (folder / "The.Matrix.1999.mkv").string()},
                                                {"year", 1999},
                                                {"tm_db_id", 603},
                                                {"scrape_status", "matched"}});
  // 8.2f widened to double is about 8.1999998, so the expected "8.2" below also checks that the
  // export rounds the rating.
  ASSERT_TRUE(repository::updateColumns<model::Media>(*db_, Context::background(), {"`id` = ?", {matrix}},
                                                      {{"rating", 8.2f}}));
  auto a = req("POST", "/api/media/" + matrix + "/nfo");
  ASSERT_EQ(a.status, 200) << a.body;
  // Only the last extension is swapped: The.Matrix.1999.mkv becomes The.Matrix.1999.nfo, with the
  // inner dots kept.
  const fs::path nfo = folder / "The.Matrix.1999.nfo";
  EXPECT_EQ(a.json(), Json({{"path", nfo.string()}}));
  // Binary mode keeps line endings untranslated, so the comparison is byte for byte.
  std::ifstream in(nfo, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<movie>\n  <title>The Matrix</title>\n  <year>1999</year>\n"
            "  <rating>8.2</rating>\n  <tmdbid>603</tmdbid>\n</movie>\n");
  // The mode must be exactly 0644: read and write for the owner, read for group and others.
  EXPECT_EQ(fs::status(nfo).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  auto missing = req("POST", "/api/media/nope/nfo");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.json(), Json::parse(R"({"error":"media not found"})"));
  const auto pathless = media(lib, "No Path", {{"path", ""}, {"scrape_status", "matched"}});
  EXPECT_EQ(req("POST", "/api/media/" + pathless + "/nfo").json(),
            Json::parse(R"({"error":"media has empty path"})"));

  // The library export: matched records only, the path-less and the deleted one fail quietly.
  for (int i = 0; i < 3; ++i)
    media(lib, "Film", {{"path", (folder / ("film" + std::to_string(i) + ".mp4")).string()},
                        {"scrape_status", "matched"}});
  media(lib, "Pending", {{"path", (folder / "pending.mkv").string()}});
  const auto deleted =
      media(lib, "Deleted", {{"path", (folder / "deleted.mkv").string()}, {"scrape_status", "matched"}});
  ASSERT_EQ(req("DELETE", "/api/media/" + deleted).status, 204);
  auto all = req("POST", "/api/libraries/" + lib + "/nfo");
  // Four are written: The Matrix again, over its existing file, and film0 to film2. "No Path",
  // "Pending" and "Deleted" do not count, and they do not turn the answer into an error.
  EXPECT_EQ(all.json(), Json::parse(R"({"written":4})"));
  EXPECT_FALSE(fs::exists(folder / "pending.nfo"));
  EXPECT_FALSE(fs::exists(folder / "deleted.nfo"));
}

TEST_F(MetadataRoutes, DiscoverListsAndTheirFlag) {
  fake_.tmdbList(Json::array({{{"id", 1}, {"title", "Movie"}}}));
  for (const std::string path : {"/api/discover/trending", "/api/discover/popular"}) {
    auto refused = call("GET", path, "", userToken_);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"code":40301,"message":"forbidden"})");
    auto a = req("GET", path);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["items"][0]["title"], "Movie");
  }
  // The token stays the same, so the new permission must take effect without another login.
  ASSERT_TRUE(svc_->Permission.Update(Context::background(), user_.ID, {{"can_view_discover", true}}));
  EXPECT_EQ(call("GET", "/api/discover/popular", "", userToken_).status, 200);

  fake_.setMode("tmdb", FakeMetadata::Mode::Fail);
  auto failed = req("GET", "/api/discover/popular");
  EXPECT_EQ(failed.status, 500);
  // Here the error names just the provider path, without the base address that the scrape error
  // includes.
  EXPECT_EQ(failed.json(), Json::parse(R"({"error":"tmdb /movie/popular: 500"})"));
  withTMDbKey("");
  // The fake was last set to fail, yet with no key the route answers a null list instead of an
  // error. The body is compared as text, so an empty array would not pass.
  EXPECT_EQ(req("GET", "/api/discover/trending").body, R"({"items":null})");
}

}  // namespace
}  // namespace corvanta::apitest
