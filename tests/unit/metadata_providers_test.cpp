// The metadata providers against a loopback stand-in for TMDb, Bangumi, TheTVDB and Fanart.tv:
// exactly what goes on the wire, how answers map to Match / Artwork, and the error texts
// (never carrying a key).
#include <gtest/gtest.h>

#include <thread>

#include "config/config.h"
#include "platform/log/logger.h"
#include "service/bangumi.h"
#include "service/discover.h"
#include "service/fanart.h"
#include "service/thetvdb.h"
#include "service/tmdb.h"
#include "support/fake_metadata.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using testing::FakeMetadata;
using Json = nlohmann::ordered_json;

class ProvidersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.pointAt(cfg_);
    // Each provider has a different key, so a key sent to the wrong service, or one that turns up
    // in an error text, can be told apart.
    cfg_.Secrets.TMDbAPIKey = "tmdb-key-1";
    cfg_.Secrets.TheTVDBAPIKey = "tvdb-key-2";
    cfg_.Secrets.FanartAPIKey = "fanart-key-3";
    // This address ends up inside the Bangumi User-Agent, which BangumiRequestEscapingAndHeaders
    // compares in full.
    cfg_.Endpoints.HomePage = "https://corvanta.example/home";
  }
  const Context ctx_ = Context::background();
  config::Config cfg_;
  FakeMetadata fake_;
};

TEST_F(ProvidersTest, TMDbSearchSendsSortedFormEncodedParameters) {
  service::TMDbProvider tmdb(cfg_, *log::nop());
  // A result has two layers: the outer one tells error from success, the inner one match from no
  // match. Only the outer one is checked here, since no film has been registered and finding
  // nothing still counts as success.
  ASSERT_TRUE(tmdb.SearchMovie(ctx_, "the matrix", 1999));
  ASSERT_TRUE(tmdb.SearchMovie(ctx_, "amélie & co", 0));
  auto sent = fake_.requests("/3/");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "GET");
  // The names run alphabetically from api_key to year, and a space in the query is written as a
  // plus sign.
  EXPECT_EQ(sent[0].target,
            "/3/search/movie?api_key=tmdb-key-1&include_adult=false&language=zh-CN&query=the+matrix&year=1999");
  // The é goes out as its two UTF-8 bytes, %C3%A9, and the ampersand as %26 so that it cannot
  // start a new parameter. Year 0 means unknown, so the year parameter is left out.
  EXPECT_EQ(sent[1].target,
            "/3/search/movie?api_key=tmdb-key-1&include_adult=false&language=zh-CN&query=am%C3%A9lie+%26+co");
  EXPECT_EQ(sent[0].headers.count("User-Agent"), 0u);
}

TEST_F(ProvidersTest, TMDbSearchMapsTheFirstResult) {
  fake_.tmdbMovie("heat", {{"id", 949}, {"title", "盗火线"}, {"overview", "A heist."}, {"poster_path", "/p.jpg"},
                           {"backdrop_path", "/b.jpg"}, {"release_date", "1995-12-15"}, {"vote_average", 7.9}});
  // With no image paths the URLs must stay empty instead of becoming a bare image base, and the
  // two-character date is too short to hold a year, which gives 0.
  fake_.tmdbMovie("bare", {{"id", 1}, {"title", "Bare"}, {"release_date", "19"}});
  fake_.tmdbMovie("only year", {{"id", 2}, {"title", "Y"}, {"release_date", "2019"}});
  service::TMDbProvider tmdb(cfg_, *log::nop());

  auto heat = tmdb.SearchMovie(ctx_, "heat", 0);
  ASSERT_TRUE(heat && *heat);
  // Comparing the dumped text also pins the key order and the number format. The poster path is
  // put under w500 and the backdrop path under w1280, and the year 1995 is cut from the release
  // date.
  EXPECT_EQ(json::dump(service::toJson(**heat)),
            R"({"tmdb_id":949,"bangumi_id":0,"title":"盗火线","overview":"A heist.",)"
            R"("poster_url":"https://image.tmdb.org/t/p/w500/p.jpg","backdrop_url":"https://image.tmdb.org/t/p/w1280/b.jpg",)"
            R"("year":1995,"rating":7.9})");
  auto bare = tmdb.SearchMovie(ctx_, "bare", 0);
  ASSERT_TRUE(bare && *bare);
  EXPECT_EQ((*bare)->PosterURL, "");
  EXPECT_EQ((*bare)->BackdropURL, "");
  EXPECT_EQ((*bare)->Year, 0);
  EXPECT_EQ((*tmdb.SearchMovie(ctx_, "only year", 0))->Year, 2019);
  // An unknown title is a success holding no match, not an error.
  auto none = tmdb.SearchMovie(ctx_, "nothing", 0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(ProvidersTest, TMDbProxiesReplaceBothBases) {
  cfg_.Secrets.TMDbAPIProxy = fake_.base() + "/3";
  cfg_.Secrets.TMDbImageProxy = "https://img.proxy.example/tmdb";
  // Nothing is expected to listen on this address, so the search succeeds only if the API proxy
  // takes precedence over the configured endpoint.
  cfg_.Endpoints.TMDbAPI = "http://127.0.0.1:1/unused";
  fake_.tmdbMovie("heat", {{"id", 949}, {"title", "Heat"}, {"poster_path", "/p.jpg"}});
  service::TMDbProvider tmdb(cfg_, *log::nop());
  auto m = tmdb.SearchMovie(ctx_, "heat", 0);
  ASSERT_TRUE(m && *m) << (m ? "" : m.error().message());
  // The size segment w500 is still added after the image proxy, just as it is after the default
  // image base.
  EXPECT_EQ((*m)->PosterURL, "https://img.proxy.example/tmdb/w500/p.jpg");
}

// A missing key turns the provider off, and a search then succeeds without a match. With a key
// present an empty query is an error. Neither case may send a request.
TEST_F(ProvidersTest, TMDbWithoutKeyOrQuery) {
  cfg_.Secrets.TMDbAPIKey = "";
  service::TMDbProvider tmdb(cfg_, *log::nop());
  EXPECT_FALSE(tmdb.Enabled());
  auto none = tmdb.SearchMovie(ctx_, "heat", 0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The provider already exists at this point, so the new key must be read from the config on the
  // next call.
  cfg_.Secrets.TMDbAPIKey = "k";
  auto empty = tmdb.SearchMovie(ctx_, "", 0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "empty query");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ProvidersTest, FailuresAreErrorsWithoutTheKey) {
  service::TMDbProvider tmdb(cfg_, *log::nop());
  service::FanartProvider fanart(cfg_, *log::nop());
  service::DiscoverService discover(*log::nop(), &tmdb);
  fake_.setMode("tmdb", FakeMetadata::Mode::Fail);
  fake_.setMode("fanart", FakeMetadata::Mode::Fail);
  auto search = tmdb.SearchMovie(ctx_, "heat", 0);
  ASSERT_FALSE(search);
  // The text gives the address only up to the path, because the query string that follows it
  // contains the API key.
  EXPECT_EQ(search.error().message(), "tmdb " + fake_.base() + "/3/search/movie: 500");
  auto list = discover.Trending(ctx_);
  ASSERT_FALSE(list);
  // Calls made through DiscoverService name just the path below the API base, unlike the direct
  // search above.
  EXPECT_EQ(list.error().message(), "tmdb /trending/movie/day: 500");
  auto art = fanart.MovieArtwork(ctx_, 603);
  ASSERT_FALSE(art);
  EXPECT_EQ(art.error().message(), "fanart " + fake_.base() + "/v3/movies/603: 500");

  fake_.setMode("tmdb", FakeMetadata::Mode::Broken);
  EXPECT_FALSE(tmdb.SearchMovie(ctx_, "heat", 0));
  EXPECT_FALSE(discover.Popular(ctx_));

  // Nobody listening: the transport error names no query either.
  cfg_.Secrets.TMDbAPIProxy = "http://127.0.0.1:1/3";
  service::TMDbProvider unreachable(cfg_, *log::nop());
  auto down = unreachable.SearchMovie(ctx_, "heat", 0);
  ASSERT_FALSE(down);
  // All four errors are searched for both keys, so a leak in the status texts or in the transport
  // error is caught, and the failing text is printed.
  for (const auto& e : {search.error(), list.error(), art.error(), down.error()}) {
    EXPECT_EQ(e.message().find("tmdb-key-1"), std::string::npos) << e.message();
    EXPECT_EQ(e.message().find("fanart-key-3"), std::string::npos) << e.message();
  }
}

// The second entry has an empty title and no release_date, so its title must come from name and
// its year, 2008, from first_air_date. This is how shows and films share one list.
TEST_F(ProvidersTest, DiscoverListsMapEveryEntry) {
  fake_.tmdbList(Json::array({
      {{"id", 1}, {"title", "Movie"}, {"release_date", "2021-01-01"}, {"vote_average", 8}},
      {{"id", 2}, {"title", ""}, {"name", "A Show"}, {"first_air_date", "2008-01-20"}, {"poster_path", "/s.jpg"}},
  }));
  service::TMDbProvider tmdb(cfg_, *log::nop());
  service::DiscoverService discover(*log::nop(), &tmdb);
  auto trending = discover.Trending(ctx_);
  ASSERT_TRUE(trending && *trending);
  ASSERT_EQ((*trending)->size(), 2u);
  EXPECT_EQ((**trending)[0].Year, 2021);
  EXPECT_EQ((**trending)[1].Title, "A Show");
  EXPECT_EQ((**trending)[1].Year, 2008);
  EXPECT_EQ((**trending)[1].PosterURL, "https://image.tmdb.org/t/p/w500/s.jpg");
  ASSERT_TRUE(discover.Popular(ctx_));
  auto sent = fake_.requests("/3/");
  ASSERT_EQ(sent.size(), 2u);
  // Both lists ask for page 1 only, with the same alphabetical parameter order as the search.
  EXPECT_EQ(sent[0].target, "/3/trending/movie/day?api_key=tmdb-key-1&language=zh-CN&page=1");
  EXPECT_EQ(sent[1].target, "/3/movie/popular?api_key=tmdb-key-1&language=zh-CN&page=1");

  // Once the key is gone the list call succeeds with nothing in it, and the request count stays at
  // 2, which proves that the network was not used.
  cfg_.Secrets.TMDbAPIKey = "";
  auto none = discover.Popular(ctx_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(fake_.requests("/3/").size(), 2u);
}

TEST_F(ProvidersTest, BangumiRequestEscapingAndHeaders) {
  service::BangumiProvider bangumi(cfg_, *log::nop());
  struct Case {
    std::string token;
    std::string authorization;  // empty: no header
  };
  // The token is trimmed before use, so one made of blanks counts as none and sends no
  // Authorization header, while "  bgm-token \n" is sent as "Bearer bgm-token".
  for (const Case& c : {Case{"", ""}, Case{"  \t ", ""}, Case{"  bgm-token \n", "Bearer bgm-token"}}) {
    cfg_.Secrets.BangumiToken = c.token;
    // Clearing the record each round keeps index 0 and the count of one tied to the current case.
    fake_.clearRequests();
    ASSERT_TRUE(bangumi.Search(ctx_, "进击的巨人 2"));
    auto sent = fake_.requests();
    ASSERT_EQ(sent.size(), 1u);
    // The query is part of the path here, so a space becomes %20 and not the plus sign used in the
    // TMDb query string.
    EXPECT_EQ(sent[0].target,
              "/search/subject/%E8%BF%9B%E5%87%BB%E7%9A%84%E5%B7%A8%E4%BA%BA%202?type=2&responseGroup=small");
    EXPECT_EQ(sent[0].header("User-Agent"), "Corvanta/0.1 (https://corvanta.example/home)");
    EXPECT_EQ(sent[0].headers.count("Authorization"), c.authorization.empty() ? 0u : 1u) << c.token;
    if (!c.authorization.empty()) {
      EXPECT_EQ(sent[0].header("Authorization"), c.authorization);
    }
  }
  fake_.clearRequests();
  // Within a path segment the slash, question mark, semicolon and comma must be escaped, or the
  // query would change the route or start the parameters early. The characters $&+:=@ stay as they
  // are.
  ASSERT_TRUE(bangumi.Search(ctx_, "a/b?c;d,e$&+:=@"));
  EXPECT_EQ(fake_.requests()[0].target, "/search/subject/a%2Fb%3Fc%3Bd%2Ce$&+:=@?type=2&responseGroup=small");
}

// The empty name_cn must not win: the title falls back to name. The score is nested under rating
// and the poster under images, and no backdrop is supplied.
TEST_F(ProvidersTest, BangumiMapping) {
  fake_.bangumiSubject("bebop", {{"id", 253},
                                 {"name", "カウボーイビバップ"},
                                 {"name_cn", ""},
                                 {"summary", "Space."},
                                 {"air_date", "1998-04-03"},
                                 {"rating", {{"score", 8.8}}},
                                 {"images", {{"large", "https://lain.bgm.tv/l.jpg"}}}});
  service::BangumiProvider bangumi(cfg_, *log::nop());
  auto m = bangumi.Search(ctx_, "bebop");
  ASSERT_TRUE(m && *m);
  EXPECT_EQ(json::dump(service::toJson(**m)),
            R"({"tmdb_id":0,"bangumi_id":253,"title":"カウボーイビバップ","overview":"Space.",)"
            R"("poster_url":"https://lain.bgm.tv/l.jpg","backdrop_url":"","year":1998,"rating":8.8})");
  // An empty query is simply no match here, whereas TMDbProvider reports it as an error.
  auto none = bangumi.Search(ctx_, "");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  fake_.setMode("bangumi", FakeMetadata::Mode::Fail);
  auto failed = bangumi.Search(ctx_, "bebop");
  ASSERT_FALSE(failed);
  // This text keeps the whole query string, which holds no secret because the token travels in a
  // header.
  EXPECT_EQ(failed.error().message(),
            "bangumi " + fake_.base() + "/search/subject/bebop?type=2&responseGroup=small: 500");
}

// The answer contradicts itself on purpose: results is 0 while list still has an entry. The count
// decides, so the entry must not be returned as a match.
TEST(BangumiAnswer, ZeroResultsWithAListIsNoMatch) {
  testing::FakeHttpService svc([](http::Ctx& c) {
    c.json(200, {{"results", 0}, {"list", Json::array({{{"id", 1}, {"name", "stale"}}})}});
  });
  config::Config cfg;
  cfg.Endpoints.BangumiAPI = svc.baseUrl();
  service::BangumiProvider bangumi(cfg, *log::nop());
  auto m = bangumi.Search(Context::background(), "x");
  ASSERT_TRUE(m);
  EXPECT_FALSE(*m);
}

// TheTVDB sends the year as text, "2005", which must arrive as the number 2005. Its own id has no
// field in the match, so both id fields stay 0.
TEST_F(ProvidersTest, TheTVDBLogsInOnceAndSearches) {
  fake_.tvdbSeries("the office", {{"id", "73244"}, {"name", "The Office"}, {"overview", "Paper."},
                                  {"image_url", "https://artworks.thetvdb.com/o.jpg"}, {"year", "2005"}});
  service::TheTVDBProvider tvdb(cfg_, *log::nop());
  auto m = tvdb.SearchSeries(ctx_, "the office");
  ASSERT_TRUE(m && *m) << (m ? "" : m.error().message());
  EXPECT_EQ(service::toJson(**m),
            Json::parse(R"({"tmdb_id":0,"bangumi_id":0,"title":"The Office","overview":"Paper.",)"
                        R"("poster_url":"https://artworks.thetvdb.com/o.jpg","backdrop_url":"","year":2005,"rating":0})"));
  ASSERT_TRUE(tvdb.SearchSeries(ctx_, "nothing here"));

  auto sent = fake_.requests("/v4/");
  ASSERT_EQ(sent.size(), 3u);  // one login for both searches
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/v4/login");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(sent[0].body), Json::parse(R"({"apikey":"tvdb-key-2"})"));
  // The query is percent-encoded with %20 and precedes type, so the TMDb form encoding cannot be
  // reused for this request.
  EXPECT_EQ(sent[1].target, "/v4/search?query=the%20office&type=series");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(sent[2].target, "/v4/search?query=nothing%20here&type=series");

  // Removing the key turns the provider off even though a token is already cached, and the request
  // count stays at 3.
  cfg_.Secrets.TheTVDBAPIKey = "";
  auto off = tvdb.SearchSeries(ctx_, "the office");
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);
  EXPECT_EQ(fake_.requests("/v4/").size(), 3u);
}

// A refused login must not leave a token or a lasting failure behind, so the next search logs in
// again. Searches that start together then have to wait for one login instead of each sending
// their own.
TEST_F(ProvidersTest, TheTVDBLoginFailureLeavesTheCacheAndConcurrentSearchesShareOneLogin) {
  service::TheTVDBProvider tvdb(cfg_, *log::nop());
  fake_.tvdbLoginStatus(401);
  auto refused = tvdb.SearchSeries(ctx_, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "thetvdb login: 401");

  fake_.tvdbLoginStatus(200);
  // The delay keeps the first login in flight while the other threads arrive. Without it they
  // might run one after another and find the token already cached, which would not test the
  // sharing.
  fake_.setLatency(100ms);
  std::vector<std::thread> searches;
  for (int i = 0; i < 4; ++i) searches.emplace_back([&] { EXPECT_TRUE(tvdb.SearchSeries(ctx_, "x")); });
  // Joining first makes sure that every request has been recorded before the counts are read.
  for (auto& t : searches) t.join();
  EXPECT_EQ(fake_.requests("/v4/login").size(), 2u);  // the refused one and one for all four
  EXPECT_EQ(fake_.requests("/v4/search").size(), 4u);

  fake_.setLatency(0ms);
  fake_.setMode("thetvdb", FakeMetadata::Mode::Fail);
  auto failed = tvdb.SearchSeries(ctx_, "x");  // the cached token: only the search fails
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "thetvdb search: 500");
}

// The first entry of each list is used, so p1.jpg beats p2.jpg. An empty list, as for the logo,
// and an absent one, as for the thumb, both give an empty string.
TEST_F(ProvidersTest, FanartArtwork) {
  fake_.fanartMovie(603, {{"movieposter", Json::array({{{"url", "https://assets.fanart.tv/p1.jpg"}, {"lang", "en"}},
                                                       {{"url", "https://assets.fanart.tv/p2.jpg"}}})},
                          {"moviebackground", Json::array({{{"url", "https://assets.fanart.tv/b.jpg"}}})},
                          {"hdmovielogo", Json::array()}});
  service::FanartProvider fanart(cfg_, *log::nop());
  auto art = fanart.MovieArtwork(ctx_, 603);
  ASSERT_TRUE(art && *art) << (art ? "" : art.error().message());
  EXPECT_EQ((*art)->Poster, "https://assets.fanart.tv/p1.jpg");
  EXPECT_EQ((*art)->Backdrop, "https://assets.fanart.tv/b.jpg");
  EXPECT_EQ((*art)->Logo, "");
  EXPECT_EQ((*art)->Thumb, "");

  auto missing = fanart.MovieArtwork(ctx_, 604);  // 404: no artwork, no error
  ASSERT_TRUE(missing && *missing);
  // The joined text is empty only if all four fields are, so one check covers them.
  EXPECT_EQ((*missing)->Poster + (*missing)->Backdrop + (*missing)->Logo + (*missing)->Thumb, "");

  auto sent = fake_.requests("/v3/");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/v3/movies/603?api_key=fanart-key-3");
  EXPECT_EQ(sent[0].header("User-Agent"), "Corvanta/0.1");

  // Ids of zero or below cannot name a film, so they give no artwork and send nothing. The same
  // holds without a key, and the count stays at the two requests for 603 and 604.
  for (int64_t id : {0, -1}) EXPECT_FALSE(*fanart.MovieArtwork(ctx_, id));
  cfg_.Secrets.FanartAPIKey = "";
  EXPECT_FALSE(*fanart.MovieArtwork(ctx_, 603));
  EXPECT_EQ(fake_.requests("/v3/").size(), 2u);
}

// Only the first four characters count, and all four must be digits; anything shorter or mixed
// gives 0. A leading zero is accepted, so "0999-1" gives 999.
TEST(MatchYear, FirstFourCharacters) {
  const std::pair<const char*, int> cases[] = {{"2019", 2019}, {"2019-05-01", 2019}, {"", 0},    {"19", 0},
                                               {"199", 0},     {"abcd", 0},          {"20x1", 0}, {"0999-1", 999}};
  for (auto [date, year] : cases) EXPECT_EQ(service::yearOf(date), year) << date;
}

}  // namespace
}  // namespace corvanta
