// The scraper over a real database and the loopback metadata stand-in: which provider each
// library type asks, what a match writes into the row, the "scrape" events, library runs over
// "pending" records, and provider failures that leave records "pending" instead of losing them.
#include "service/scraper.h"

#include <gtest/gtest.h>

#include "model/library.h"
#include "repository/record_store.h"
#include "service/bangumi.h"
#include "service/fanart.h"
#include "service/thetvdb.h"
#include "service/tmdb.h"
#include "support/fake_metadata.h"
#include "support/media_test_env.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using model::Media;
using service::ScraperService;
using testing::FakeMetadata;
using Json = nlohmann::ordered_json;

// Runs ScraperService against a database and a loopback server that answers for the metadata
// providers. A test adds libraries and media rows through the fixture, scrapes them with a service
// from scraper(), then compares three results: the row read back by stored(), the requests fake_
// recorded and the events tap_ collected from hub_. The providers and the service share cfg_, so a
// key changed there changes which providers the next scrape asks. Events arrive asynchronously, so
// tests wait on tap_ before they read its payloads.
class ScraperTest : public ::testing::Test {
 protected:
  // fake_ is declared ahead of cfg_, so it is already built when configFor reads it here. The
  // titles stubbed below are the known ones; a search for another title finds nothing, which the
  // fallback and no-match tests rely on.
  ScraperTest() : cfg_(configFor(fake_)), log_(std::make_shared<testing::LogRecorder>()), hub_(*log_) {
    hub_.Start();
    tap_ = std::make_unique<testing::EventTap>(hub_);
    fake_.tmdbMovie("heat", {{"id", 949}, {"title", "Heat"}, {"overview", "A heist."}, {"release_date", "1995-12-15"},
                             {"vote_average", 7.9}, {"poster_path", "/heat.jpg"}});
    fake_.bangumiSubject("bebop", {{"id", 253}, {"name_cn", "星际牛仔"}, {"air_date", "1998-04-03"}});
    fake_.tvdbSeries("the office", {{"name", "The Office"}, {"year", "2005"}});
  }
  // The tap listens on hub_, so it goes before the other members are torn down.
  ~ScraperTest() override { tap_.reset(); }

  // Two libraries of one type get the same name and path, so tests tell them apart by the returned
  // id.
  std::string library(const std::string& type) {
    model::Library lib;
    lib.Name = type;
    lib.Path = "/srv/" + type;
    lib.Type = type;
    lib.Enabled = true;
    EXPECT_TRUE(store_.repo->Library.Create(Context::background(), lib));
    return lib.ID;
  }
  // The counter keeps paths distinct for equal titles: "Heat" as the second row sits at
  // /srv/2/Heat.mkv. The returned Media is a snapshot from the insert and goes stale after set()
  // or a scrape; stored() gives the current row.
  Media media(const std::string& libraryID, const std::string& title, const std::string& file = "") {
    Media m;
    m.LibraryID = libraryID;
    m.Title = title;
    m.Path = "/srv/" + std::to_string(++made_) + "/" + (file.empty() ? title + ".mkv" : file);
    EXPECT_TRUE(repository::insertRecord(*store_.db, Context::background(), m));
    return m;
  }
  // Dereferences both the query result and the row unchecked, so the id must belong to a row that
  // still exists.
  Media stored(const std::string& id) { return **store_.repo->Media.FindByID(Context::background(), id); }
  // Assignments use column names, not field names: TMDbID is "tm_db_id".
  void set(const std::string& id, repository::Assignments sets) {
    ASSERT_TRUE(repository::updateColumns<Media>(*store_.db, Context::background(), {"`id` = ?", {id}}, sets));
  }
  // Each call builds a new service, so nothing a service remembers carries over from one scrape to
  // the next. The providers are fixture members and do outlive it.
  std::unique_ptr<ScraperService> scraper() {
    auto s = std::make_unique<ScraperService>(cfg_, *log_, *store_.repo,
                                              service::ScraperProviders{&tmdb_, &bangumi_, &tvdb_, &fanart_}, hub_);
    s->setPause(0ms);
    return s;
  }

  // The providers read their base URLs at construction.
  static config::Config configFor(const FakeMetadata& fake) {
    config::Config cfg;
    fake.pointAt(cfg);
    // All three keys start out set; a test blanks one to take that provider out of the order.
    cfg.Secrets.TMDbAPIKey = "tmdb-key";
    cfg.Secrets.TheTVDBAPIKey = "tvdb-key";
    cfg.Secrets.FanartAPIKey = "fanart-key";
    return cfg;
  }

  // Declaration order matters from here on: cfg_ is built from fake_, hub_ from log_, and the
  // providers from cfg_ and log_. Moving a provider above cfg_ would hand it an unbuilt config.
  FakeMetadata fake_;
  config::Config cfg_;
  std::shared_ptr<testing::LogRecorder> log_;
  testing::TestStore store_;
  service::Hub hub_;
  std::unique_ptr<testing::EventTap> tap_;
  service::TMDbProvider tmdb_{cfg_, *log_};
  service::BangumiProvider bangumi_{cfg_, *log_};
  service::TheTVDBProvider tvdb_{cfg_, *log_};
  service::FanartProvider fanart_{cfg_, *log_};
  int made_ = 0;
};

TEST_F(ScraperTest, ProviderOrderFollowsTheLibraryType) {
  struct Case {
    std::string type, title, tvdbKey;
    std::string wantTitle;
    std::vector<std::string> asked;  // path prefixes of the searches, in order
  };
  const Case cases[] = {
      {"tv", "The.Office.S01E01", "tvdb-key", "The Office", {"/v4/search"}},
      {"tv", "Heat.1995", "", "Heat", {"/3/search"}},  // no TheTVDB key: the movie search
      {"tv", "Heat.1995", "tvdb-key", "Heat", {"/v4/search", "/3/search"}},
      {"anime", "[Sub] Bebop EP01", "tvdb-key", "星际牛仔", {"/search/subject"}},
      {"anime", "Heat", "tvdb-key", "Heat", {"/search/subject", "/3/search"}},
      {"movie", "Heat (1995)", "tvdb-key", "Heat", {"/3/search"}},
      {"", "Heat", "tvdb-key", "Heat", {"/3/search"}},  // no library at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.title);
    // The providers already exist at this point, so the case works because the key is looked up at
    // scrape time, unlike the base URLs.
    cfg_.Secrets.TheTVDBAPIKey = c.tvdbKey;
    // An empty type stands for a row whose library id matches no library; such a row is treated
    // like a movie.
    auto m = media(c.type.empty() ? "no-such-library" : library(c.type), c.title);
    // Cleared for each case, or the searches of earlier cases would be counted too.
    fake_.clearRequests();
    ASSERT_TRUE(scraper()->EnrichOne(Context::background(), m));
    EXPECT_EQ(stored(m.ID).Title, c.wantTitle);
    std::vector<std::string> asked;
    // The TheTVDB login and the Fanart lookups are not searches and would shift the positions
    // compared below. For "Heat.1995" in a tv library with a key, what remains is /v4/search,
    // which finds nothing, then /3/search.
    for (auto& r : fake_.requests())
      if (r.path != "/v4/login" && !r.path.starts_with("/v3/")) asked.push_back(r.path);
    // A fatal check, because the loop below indexes c.asked by the positions in asked.
    ASSERT_EQ(asked.size(), c.asked.size());
    for (size_t i = 0; i < asked.size(); ++i) EXPECT_TRUE(asked[i].starts_with(c.asked[i])) << asked[i];
  }
}

TEST_F(ScraperTest, AMatchOverwritesTheRowAndIsAnnounced) {
  const auto lib = library("movie");
  auto m = media(lib, "Heat.1995.1080p");
  set(m.ID, {{"poster_url", "https://old/poster.jpg"}, {"backdrop_url", "https://old/b.jpg"}, {"year", 1994},
             {"bangumi_id", 77}, {"overview", "old"}});
  // Passes the re-read row: m was filled before set() and knows nothing of the year 1994 or the
  // old artwork.
  ASSERT_TRUE(scraper()->EnrichOne(Context::background(), stored(m.ID)));
  Media got = stored(m.ID);
  EXPECT_EQ(got.Title, "Heat");
  EXPECT_EQ(got.Overview, "A heist.");
  // The match carries just "/heat.jpg"; the image host and the w500 size are put in front of it.
  EXPECT_EQ(got.PosterURL, "https://image.tmdb.org/t/p/w500/heat.jpg");
  EXPECT_EQ(got.BackdropURL, "");  // the match had none: the old one is cleared
  EXPECT_FLOAT_EQ(got.Rating, 7.9f);
  // Taken from the release date 1995-12-15, replacing the 1994 the search was made with.
  EXPECT_EQ(got.Year, 1995);
  EXPECT_EQ(got.TMDbID, 949);
  EXPECT_EQ(got.BangumiID, 77);  // not part of a TMDb match: kept
  EXPECT_EQ(got.ScrapeStatus, "matched");
  // The search used the stored year, which wins over the file name's.
  EXPECT_NE(fake_.requests("/3/search")[0].target.find("&year=1994"), std::string::npos);
  ASSERT_TRUE(tap_->waitFor([&](const Json& e) { return e.value("media_id", "") == m.ID; }));
  // The event describes the match, not the row: bangumi_id is 0 here while the row keeps its 77.
  EXPECT_EQ(tap_->payloads("scrape")[0],
            Json::parse(R"({"bangumi_id":0,"media_id":")" + m.ID + R"(","title":"Heat","tmdb_id":949})"));
}

TEST_F(ScraperTest, FanartArtworkAndBangumiMatches) {
  // Stubbed under 949, the TMDb id the search for "Heat" returns, since the artwork lookup uses
  // the id of the match.
  fake_.fanartMovie(949, {{"movieposter", Json::array({{{"url", "https://assets.fanart.tv/heat.jpg"}}})}});
  auto movie = media(library("movie"), "Heat");
  ASSERT_TRUE(scraper()->EnrichOne(Context::background(), movie));
  EXPECT_EQ(stored(movie.ID).PosterURL, "https://assets.fanart.tv/heat.jpg");

  // A Fanart failure keeps the search's own artwork.
  fake_.setMode("fanart", FakeMetadata::Mode::Fail);
  // The record is already "matched" by now; EnrichOne scrapes it again regardless, and the poster
  // falls back from Fanart's to TMDb's.
  ASSERT_TRUE(scraper()->EnrichOne(Context::background(), movie));
  EXPECT_EQ(stored(movie.ID).PosterURL, "https://image.tmdb.org/t/p/w500/heat.jpg");

  // A Bangumi match has no TMDb id: no Fanart request, and the stored TMDb id stays.
  auto anime = media(library("anime"), "Bebop");
  set(anime.ID, {{"tm_db_id", 5}, {"year", 2001}});
  // The two movie scrapes above made /v3/ requests, which would break the last check of this test.
  fake_.clearRequests();
  ASSERT_TRUE(scraper()->EnrichOne(Context::background(), stored(anime.ID)));
  Media got = stored(anime.ID);
  EXPECT_EQ(got.Title, "星际牛仔");
  EXPECT_EQ(got.BangumiID, 253);
  EXPECT_EQ(got.TMDbID, 5);
  // The year does follow the Bangumi match: air date 1998-04-03 replaces the stored 2001.
  EXPECT_EQ(got.Year, 1998);
  EXPECT_TRUE(fake_.requests("/v3/").empty());
}

TEST_F(ScraperTest, NoMatchAndEmptyQueries) {
  const auto lib = library("movie");
  auto unknown = media(lib, "Some Unknown Film");
  auto dotted = media(lib, "Dr. Strangelove");  // a title with a dot is cleaned like a file name
  auto blank = media(lib, "", "1080p.mkv");     // nothing left to search for
  // Finding nothing is a success for EnrichOne; the outcome shows in the row's status alone.
  for (auto* m : {&unknown, &dotted, &blank}) ASSERT_TRUE(scraper()->EnrichOne(Context::background(), *m));
  for (auto* m : {&unknown, &dotted, &blank}) EXPECT_EQ(stored(m->ID).ScrapeStatus, "no_match");
  auto searches = fake_.requests("/3/search");
  // Three records but two searches: the blank one ends as "no_match" without a request.
  ASSERT_EQ(searches.size(), 2u);
  // The text after the dot is cut off as if it were an extension, so "Dr. Strangelove" is searched
  // as "dr".
  EXPECT_NE(searches[1].target.find("&query=dr"), std::string::npos) << searches[1].target;
  EXPECT_EQ(searches[1].target.find("strangelove"), std::string::npos);
}

TEST_F(ScraperTest, AProviderFailureIsNotNoMatch) {
  const auto tv = library("tv");
  auto show = media(tv, "The Office");
  auto film = media(tv, "Heat");
  // Broken yields an answer that cannot be parsed, seen below as parse_error, while Fail yields a
  // status 500.
  fake_.setMode("thetvdb", FakeMetadata::Mode::Broken);
  // TheTVDB fails, TMDb still matches: matched.
  ASSERT_TRUE(scraper()->EnrichOne(Context::background(), film));
  EXPECT_EQ(stored(film.ID).ScrapeStatus, "matched");
  // TheTVDB fails and TMDb has nothing: the record stays pending and the error is the provider's.
  auto st = scraper()->EnrichOne(Context::background(), show);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("parse_error"), std::string::npos) << st.error().message();
  // Staying "pending" matters because library runs pick up just those records; "no_match" would
  // drop the show from later runs.
  EXPECT_EQ(stored(show.ID).ScrapeStatus, "pending");

  // TheTVDB is put back so that TMDb is the sole failing provider in the last part.
  fake_.setMode("thetvdb", FakeMetadata::Mode::Answer);
  fake_.setMode("tmdb", FakeMetadata::Mode::Fail);
  auto movie = media(library("movie"), "Heat");
  st = scraper()->EnrichOne(Context::background(), movie);
  ASSERT_FALSE(st);
  // The message names the provider, the URL without its query string, and the status.
  EXPECT_EQ(st.error().message(), "tmdb " + fake_.base() + "/3/search/movie: 500");
  EXPECT_EQ(stored(movie.ID).ScrapeStatus, "pending");
}

TEST_F(ScraperTest, LibraryRunWalksPendingRecordsOnly) {
  const auto lib = library("movie");
  // Same type as lib, so its record differs only by library id and shows that the run is limited
  // to the library asked for.
  const auto other = library("movie");
  auto a = media(lib, "Heat");
  auto b = media(lib, "Nothing Known");
  auto done = media(lib, "Heat 2");
  set(done.ID, {{"scrape_status", "no_match"}});
  auto gone = media(lib, "Heat 3");
  ASSERT_TRUE(repository::deleteWhere<Media>(*store_.db, Context::background(), {"`id` = ?", {gone.ID}}));
  auto elsewhere = media(other, "Heat");

  auto count = scraper()->EnrichLibrary(Context::background(), lib);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 2);  // matched and unmatched both count
  EXPECT_EQ(stored(a.ID).ScrapeStatus, "matched");
  EXPECT_EQ(stored(b.ID).ScrapeStatus, "no_match");
  EXPECT_EQ(stored(done.ID).ScrapeStatus, "no_match");
  EXPECT_EQ(stored(elsewhere.ID).ScrapeStatus, "pending");
  // One search each for a and b; a request for done, gone or elsewhere would raise the count.
  EXPECT_EQ(fake_.requests("/3/search").size(), 2u);
  ASSERT_TRUE(tap_->waitFor([&](const Json& e) { return e.contains("finished"); }));
  // The last payload is read because the match of a sent its own event first. "matched" is 2
  // although b ended as "no_match": it carries the same count the run returns.
  EXPECT_EQ(tap_->payloads("scrape").back(),
            Json::parse(R"({"failed":0,"finished":true,"library_id":")" + lib + R"(","matched":2})"));

  // Nothing pending any more: one finished event with 0.
  ASSERT_TRUE(scraper()->EnrichLibrary(Context::background(), lib));
  ASSERT_TRUE(tap_->waitFor([&](const Json& e) { return e.value("matched", -1) == 0; }));

  // An empty id walks every library.
  EXPECT_EQ(*scraper()->EnrichLibrary(Context::background(), ""), 1);
  EXPECT_EQ(stored(elsewhere.ID).ScrapeStatus, "matched");
}

TEST_F(ScraperTest, AnOutageEndsTheRunAndLeavesRecordsPending) {
  const auto lib = library("movie");
  std::vector<Media> rows;
  // There must be more rows than kOutageRun, or the run would end by itself and prove nothing
  // about stopping early.
  for (int i = 0; i < 8; ++i) rows.push_back(media(lib, "Film " + std::to_string(i)));
  fake_.setMode("tmdb", FakeMetadata::Mode::Fail);
  auto count = scraper()->EnrichLibrary(Context::background(), lib);
  // Stopping for an outage is not an error of the run: it returns a count of 0 and still sends its
  // finished event.
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0);
  EXPECT_EQ(fake_.requests("/3/search").size(), size_t(ScraperService::kOutageRun));
  for (const auto& m : rows) EXPECT_EQ(stored(m.ID).ScrapeStatus, "pending");
  ASSERT_TRUE(tap_->waitFor([&](const Json& e) { return e.contains("finished"); }));
  EXPECT_EQ(tap_->payloads("scrape").back()["failed"], ScraperService::kOutageRun);
  EXPECT_EQ(log_->named("enrich failed", log::Level::warn).size(), size_t(ScraperService::kOutageRun));
  EXPECT_EQ(log_->named("enrich stopped", log::Level::warn).size(), 1u);

  // Back up: the next run picks every record up again.
  fake_.setMode("tmdb", FakeMetadata::Mode::Answer);
  // None of the "Film" titles is stubbed, so all 8 end without a match, and those count as well.
  EXPECT_EQ(*scraper()->EnrichLibrary(Context::background(), lib), 8);
}

TEST_F(ScraperTest, CancelledRunStopsWithoutFinishedEvent) {
  const auto lib = library("movie");
  media(lib, "Heat");
  auto ctx = Context::withCancel(Context::background());
  // Cancelled before the run starts, so even the pending record must not cause a request.
  ctx.cancel();
  auto r = scraper()->EnrichLibrary(ctx, lib);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context canceled");
  EXPECT_TRUE(fake_.requests().empty());
  // Expects silence, so a passing test spends the full 100ms here.
  EXPECT_FALSE(tap_->waitFor([&](const Json& e) { return e.contains("finished"); }, 100ms));
}

TEST_F(ScraperTest, AnyEnabledNeedsAKeyExceptForBangumi) {
  cfg_.Secrets.TMDbAPIKey = "";
  cfg_.Secrets.TheTVDBAPIKey = "";
  EXPECT_TRUE(scraper()->AnyEnabled());  // Bangumi needs no key
  // Passes null in Bangumi's place. The Fanart key is still set, yet AnyEnabled is false below:
  // artwork alone does not count as a provider to search.
  ScraperService without(cfg_, *log_, *store_.repo, {&tmdb_, nullptr, &tvdb_, &fanart_}, hub_);
  EXPECT_FALSE(without.AnyEnabled());
  // The service was built before this key was set, so AnyEnabled has to read the config on each
  // call.
  cfg_.Secrets.TheTVDBAPIKey = "k";
  EXPECT_TRUE(without.AnyEnabled());
}

}  // namespace
}  // namespace corvanta
