// Browsing and playing as Emby clients do: the item list query (types, search, order, paging,
// the newer clients' routes), the fields per file format and device profile, HLS offered with
// a play-only credential, progress reports and favourites read back as "UserData", posters
// through the image cache, and the shared sign-in throttle.
#include "api/emby_fixture.h"
#include "platform/client/url.h"
#include "platform/http/url.h"
#include "support/fake_http_service.h"

namespace corvanta::apitest {
namespace {

// Plays the part of an Emby client: it lists items, asks how a file can be played, reports
// progress, marks favourites and fetches posters, all through the /emby routes. Most requests
// carry bob's token, and answers follow the token even where the path names another user. Several
// tests cross over to the /api routes to show that history, favourites, sign-in failures and
// device records are shared by both sides. Tests that need a credential issued to a device take
// one from deviceToken() and send it in the header or the query, as such clients do.
class EmbyBrowse : public EmbyApiTest {
 protected:
  Answer get(const std::string& target) { return call("GET", target, "", bob_tok_); }
  Answer post(const std::string& target, const Json& body) { return callJSON("POST", target, body, bob_tok_); }
  // Returns the item names in the order of the answer, so that one comparison covers both filter
  // and sorting.
  std::vector<std::string> names(const std::string& target) {
    auto a = get(target);
    EXPECT_EQ(a.status, 200) << target << " " << a.body;
    std::vector<std::string> out;
    // The parsed page is held in a local for the whole loop: before C++23 a range-for does not
    // keep alive a temporary that it only reaches into.
    const Json page = a.json();
    for (const auto& item : page["Items"]) out.push_back(item["Name"]);
    return out;
  }
};

using Names = std::vector<std::string>;

TEST_F(EmbyBrowse, ItemQuery) {
  auto films = addLibrary("Films", "movie");
  auto shows = addLibrary("Shows", "tv");
  // The number after the library sets the default order: the item with the highest one, "Special",
  // is listed first.
  addItem("Alpha", films.ID, 1, [](model::Media& m) { m.Year = 2001; m.Rating = 5; });
  addItem("beta", films.ID, 2, [](model::Media& m) { m.Year = 1999; m.Rating = 9; });
  addItem("100% Real", films.ID, 3, [](model::Media& m) { m.Year = 2001; });
  addItem("Pilot", shows.ID, 4, [](model::Media& m) { m.SeasonNum = 1; m.EpisodeNum = 1; });
  // Has an episode number but no season, and must still be listed as an Episode.
  addItem("Special", shows.ID, 5, [](model::Media& m) { m.EpisodeNum = 2; });

  // Parameter names match in any case, and filters combine: films asked for under the Shows
  // library give nothing. A sort order applies to all keys: by year descending, Alpha and 100%
  // Real tie on 2001, and the name, also descending, puts Alpha first. An underscore in a search
  // is a plain character, so "_eta" does not find "beta". By name the five are 100% Real, Alpha,
  // beta, Pilot, Special; StartIndex=1 with Limit=2 cuts out Alpha and beta.
  struct Case {
    std::string query;
    Names names;
  } cases[] = {
      {"", {"Special", "Pilot", "100% Real", "beta", "Alpha"}},
      {"?IncludeItemTypes=Movie", {"100% Real", "beta", "Alpha"}},
      {"?includeItemTypes=Episode&Recursive=true", {"Special", "Pilot"}},
      {"?IncludeItemTypes=Movie,Episode&Limit=2", {"Special", "Pilot"}},
      {"?IncludeItemTypes=Series,BoxSet", {}},
      {"?ParentId=" + shows.ID + "&IncludeItemTypes=Movie", {}},
      {"?ParentId=" + films.ID + "&SortBy=SortName&SortOrder=Ascending", {"100% Real", "Alpha", "beta"}},
      {"?SortBy=ProductionYear,SortName&SortOrder=Descending&IncludeItemTypes=Movie", {"Alpha", "100% Real", "beta"}},
      {"?SortBy=CommunityRating&SortOrder=Descending&Limit=1", {"beta"}},
      {"?SortBy=Unknown", {"Special", "Pilot", "100% Real", "beta", "Alpha"}},
      {"?SearchTerm=ph", {"Alpha"}},
      {"?searchterm=100%25", {"100% Real"}},
      {"?SearchTerm=_eta", {}},
      {"?SortBy=SortName&StartIndex=1&Limit=2", {"Alpha", "beta"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names("/emby/Users/" + bob_.ID + "/Items" + c.query), c.names) << c.query;
    // The newer clients ask the same of Items with userId in the query.
    std::string newer = "/emby/Items?userId=" + bob_.ID;
    // Appends the query from position 1, which drops its "?", since userId has already opened the
    // query string.
    if (!c.query.empty()) newer.append("&").append(c.query, 1);
    EXPECT_EQ(names(newer), c.names) << c.query;
  }
  auto page = get("/emby/Users/u/Items?IncludeItemTypes=Movie&Limit=1").json();
  // Counts all matches before paging: three films although Limit=1 returns one. Clients need it to
  // know how far they can scroll.
  EXPECT_EQ(page["TotalRecordCount"], 3);
  EXPECT_EQ(get("/emby/Users/u/Items?IncludeItemTypes=Series").json()["TotalRecordCount"], 0);
}

// The same three files as a browser profile (mp4 and mkv, no avi) sees them.
TEST_F(EmbyBrowse, FieldsPerFormatAndProfile) {
  // "MKV" must match in any case, and one entry may list several containers. The avi entry is of
  // type Audio, so it must not allow an avi video to play directly.
  const Json profile = {{"DeviceProfile",
                         {{"DirectPlayProfiles",
                           Json::array({{{"Container", "mp4,m4v"}, {"Type", "Video"}},
                                        {{"Container", "MKV"}, {"Type", "Video"}},
                                        {{"Container", "avi"}, {"Type", "Audio"}}})}}}};
  // prober is the format name a media probe reports, which can be a list covering a whole family.
  // The answers must give the file's own extension instead, because that is what a device profile
  // is compared with.
  struct Case {
    std::string file, prober;
    bool direct;
  } cases[] = {
      {"clip.mp4", "mov,mp4,m4a,3gp,3g2,mj2", true},
      {"clip.mkv", "matroska,webm", true},
      {"clip.avi", "avi", false},
  };
  int age = 0;
  for (const auto& c : cases) {
    auto m = addItem(c.file, "", ++age, [&](model::Media& m) {
      m.Path = "/lib/" + c.file;
      m.Container = c.prober;
      m.DurationSec = 12;
      m.SizeBytes = 777;
    });
    const std::string ext = c.file.substr(c.file.find('.') + 1);
    auto item = get("/emby/Items/" + m.ID + "?userId=" + bob_.ID).json();
    EXPECT_EQ(item["MediaType"], "Video") << c.file;
    EXPECT_EQ(item["IsFolder"], false) << c.file;
    // Ticks are 100 ns long, 10,000,000 to the second: 12 s give 120,000,000.
    EXPECT_EQ(item["RunTimeTicks"], 120000000) << c.file;
    EXPECT_EQ(item["MediaSources"][0]["Container"], ext) << c.file;

    auto info = post("/emby/Items/" + m.ID + "/PlaybackInfo?UserId=" + bob_.ID + "&IsPlayback=true", profile);
    ASSERT_EQ(info.status, 200) << info.body;
    Json source = info.json()["MediaSources"][0];
    EXPECT_EQ(source["Container"], ext) << c.file;
    EXPECT_EQ(source["Protocol"], "File") << c.file;
    EXPECT_EQ(source["Path"], "/lib/" + c.file) << c.file;
    EXPECT_EQ(source["Size"], 777) << c.file;
    EXPECT_EQ(source["RunTimeTicks"], 120000000) << c.file;
    EXPECT_EQ(source["SupportsDirectPlay"], c.direct) << c.file;
    EXPECT_EQ(source["SupportsDirectStream"], c.direct) << c.file;
    EXPECT_EQ(source["SupportsTranscoding"], true) << c.file;
    // A transcoding address is offered only when the profile rules out direct play.
    // SupportsTranscoding is true either way.
    EXPECT_EQ(source.contains("TranscodingUrl"), !c.direct) << c.file;
    // The play session has no id of its own; it is the item's id.
    EXPECT_EQ(info.json()["PlaySessionId"], m.ID) << c.file;
    // Without a profile (GET, or a body without one) every file plays directly.
    EXPECT_EQ(get("/emby/Items/" + m.ID + "/PlaybackInfo").json()["MediaSources"][0]["SupportsDirectPlay"], true);
    EXPECT_EQ(post("/emby/Items/" + m.ID + "/PlaybackInfo", Json::object()).json()["MediaSources"][0]["SupportsDirectPlay"],
              true);
  }
}

// The transcoding address carries a playback token of that record alone: it opens the
// record's HLS under /emby (and its /api play routes), nothing else, and is not the device token.
TEST_F(EmbyBrowse, TranscodingUrlCarriesAPlayOnlyCredential) {
  // The profile below takes mp4 only, so this avi is certain to get a TranscodingUrl.
  auto avi = addItem("clip", "", 1, [](model::Media& m) { m.Path = "/lib/clip.avi"; });
  auto other = addItem("other", "", 2);
  const std::string device = deviceToken();
  const Json profile = {{"DeviceProfile", {{"DirectPlayProfiles", Json::array({{{"Container", "mp4"}}})}}}};
  // Asks with a device token, to show below that this lasting credential does not end up in an
  // address that players may log or pass on.
  auto info = callWith("POST", "X-Emby-Token", "/emby/Items/" + avi.ID + "/PlaybackInfo", device, json::dump(profile));
  ASSERT_EQ(info.status, 200) << info.body;
  const std::string url = info.json()["MediaSources"][0]["TranscodingUrl"];
  EXPECT_EQ(info.json()["MediaSources"][0]["TranscodingSubProtocol"], "hls");
  const std::string prefix = "/emby/Videos/" + avi.ID + "/hls/index.m3u8?";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix) << url;
  EXPECT_EQ(url.find(device), std::string::npos);
  std::string token;
  // The token is read from the parsed query, so its place among the parameters does not matter.
  for (const auto& [k, v] : http::parseQuery(url.substr(prefix.size())))
    if (k == "token") token = v;
  ASSERT_FALSE(token.empty()) << url;

  // Accepted by the play guard of that record (the missing file makes it 404, not 401) ...
  EXPECT_EQ(call("GET", "/emby/Videos/" + avi.ID + "/hls/seg_000.ts?token=" + token).status, 404);
  EXPECT_EQ(call("GET", "/api/stream/" + avi.ID + "?token=" + token).status, 404);
  // ... refused everywhere else.
  for (const std::string& path : std::vector<std::string>{"/emby/Videos/" + other.ID + "/hls/seg_000.ts",
                                                          "/emby/Users/u/Items", "/api/me",
                                                          "/emby/Videos/" + avi.ID + "/stream"})
    EXPECT_EQ(call("GET", path + "?token=" + token).status, 401) << path;
  // Without any token the guard refuses, so the 404s above do come from behind it.
  EXPECT_EQ(call("GET", "/emby/Videos/" + avi.ID + "/hls/seg_000.ts").status, 401);
  // The device token opens the same address when sent as api_key; again the missing file gives the
  // 404.
  EXPECT_EQ(getWith("api_key", "/emby/Videos/" + avi.ID + "/hls/seg_000.ts", device).status, 404);
}

TEST_F(EmbyBrowse, ReportedPositionsAndFavouritesAreUserData) {
  auto m = addItem("Film", "", 1, [](model::Media& m) { m.DurationSec = 600; });
  auto userData = [&](const std::string& token) {
    return call("GET", "/emby/Users/u/Items/" + m.ID, "", token).json()["UserData"];
  };
  EXPECT_EQ(call("POST", "/emby/Sessions/Capabilities/Full", R"({"PlayableMediaTypes":["Video"]})", bob_tok_).status,
            204);
  // 123.4567891 s: ticks finer than a millisecond are dropped.
  EXPECT_EQ(post("/emby/Sessions/Playing", {{"ItemId", m.ID}, {"PositionTicks", 1234567891}}).status, 204);
  EXPECT_EQ(userData(bob_tok_), Json({{"IsFavorite", false}, {"PlaybackPositionTicks", 1234560000}, {"Played", false}}));
  auto history = get("/api/history").json()["items"];
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["position_ms"], 123456);
  // The client sent no duration; 600000 ms is the item's own 600 s.
  EXPECT_EQ(history[0]["duration_ms"], 600000);

  EXPECT_EQ(post("/emby/Sessions/Playing/Progress", {{"ItemId", m.ID}, {"PositionTicks", 3000000000LL}}).status, 204);
  EXPECT_EQ(userData(bob_tok_)["PlaybackPositionTicks"], 3000000000LL);
  // Stopped within the last 30 seconds: watched.
  EXPECT_EQ(post("/emby/Sessions/Playing/Stopped", {{"ItemId", m.ID}, {"PositionTicks", 5800000000LL}}).status, 204);
  EXPECT_EQ(userData(bob_tok_)["Played"], true);
  // A negative position is accepted and stored as 0, not refused.
  EXPECT_EQ(post("/emby/Sessions/Playing/Progress", {{"ItemId", m.ID}, {"PositionTicks", -5}}).status, 204);
  EXPECT_EQ(userData(bob_tok_)["PlaybackPositionTicks"], 0);
  // An unknown item gives 404, a report without any ItemId 400.
  EXPECT_EQ(post("/emby/Sessions/Playing", {{"ItemId", "missing"}}).status, 404);
  EXPECT_EQ(post("/emby/Sessions/Playing", {{"PositionTicks", 1}}).status, 400);

  // Favourites are set, not toggled: a repeated POST or DELETE keeps the state.
  for (const auto& [method, path, favourite] :
       {std::tuple{"POST", "/emby/Users/u/FavoriteItems/", true}, {"POST", "/emby/Users/u/FavoriteItems/", true},
        {"DELETE", "/emby/UserFavoriteItems/", false}, {"DELETE", "/emby/Users/u/FavoriteItems/", false},
        {"POST", "/emby/UserFavoriteItems/", true}}) {
    auto a = call(method, path + m.ID, "", bob_tok_);
    ASSERT_EQ(a.status, 200) << method << path;
    EXPECT_EQ(a.json()["IsFavorite"], favourite) << method << path;
    EXPECT_EQ(userData(bob_tok_)["IsFavorite"], favourite) << method << path;
  }
  // Three POSTs and two DELETEs leave one entry, so repeated marks do not pile up.
  EXPECT_EQ(get("/api/favourites").json()["items"].size(), 1u);
  EXPECT_EQ(call("POST", "/emby/UserFavoriteItems/missing", "", bob_tok_).status, 404);
  // Marks are the caller's own, whoever the path names.
  EXPECT_EQ(call("GET", "/emby/Users/" + bob_.ID + "/Items", "", alice_tok_).json()["Items"][0]["UserData"],
            Json({{"IsFavorite", false}, {"PlaybackPositionTicks", 0}, {"Played", false}}));
}

TEST_F(EmbyBrowse, PosterThroughTheImageCache) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "poster";
  testing::FakeHttpService images([&](http::Ctx& c) {
    if (c.path() == "/p/a.png") return c.data(200, "image/png", png);
    c.data(404, "text/plain", "no");
  });
  // The fake's host and port are entered in ImageHosts, and rebuild() follows before any poster is
  // requested.
  cfg_.Endpoints.ImageHosts = {"127.0.0.1:" + std::to_string(images.port())};
  rebuild();
  const std::string token = deviceToken();
  auto with = addItem("With", "", 1, [&](model::Media& m) { m.PosterURL = images.baseUrl() + "/p/a.png"; });
  auto without = addItem("Without", "", 2);
  auto gone = addItem("Gone", "", 3, [&](model::Media& m) { m.PosterURL = images.baseUrl() + "/p/none.png"; });
  // The size and tag parameters do not change the picture: the body is the original, byte for
  // byte, both times.
  for (int i = 0; i < 2; ++i) {
    auto a = getWith("api_key", "/emby/Items/" + with.ID + "/Images/Primary?tag=x&maxWidth=300", token);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, png);
  }
  EXPECT_EQ(images.requests().size(), 1u);  // the second came from the cache
  // 404 covers an image type other than Primary, an item without a poster and an unknown item.
  EXPECT_EQ(getWith("api_key", "/emby/Items/" + with.ID + "/Images/Backdrop", token).status, 404);
  EXPECT_EQ(getWith("api_key", "/emby/Items/" + without.ID + "/Images/Primary", token).status, 404);
  EXPECT_EQ(getWith("api_key", "/emby/Items/missing/Images/Primary", token).status, 404);
  // This item has a poster address but the image host answers 404. The 502 tells that apart from
  // an item with no poster.
  EXPECT_EQ(getWith("api_key", "/emby/Items/" + gone.ID + "/Images/Primary", token).status, 502);
  // Images need a credential too.
  EXPECT_EQ(call("GET", "/emby/Items/" + with.ID + "/Images/Primary").status, 401);
}

// Failures of both sign-ins count together, per address and per (name, address).
TEST_F(EmbyBrowse, SignInsShareTheThrottle) {
  // The throttle takes the client's address from this header, which lets one test act as several
  // clients.
  const http::Headers guesser{{"X-Forwarded-For", "203.0.113.9"}};
  // Five rounds with one failure on each sign-in make ten, and the tenth is still answered 401.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(signIn("bob", "wrong", guesser).status, 401) << i;
    auto api = call("POST", "/api/auth/login", R"({"username":"bob","password":"wrong"})", "", guesser);
    ASSERT_EQ(api.status, 401) << i;
  }
  // From here even the right password is refused, so a guesser cannot learn that it was right.
  for (const auto* password : {"wrong", kPassword}) {
    auto refused = signIn("bob", password, guesser);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, R"({"error":"too many login attempts"})");
    // Retry-After is in seconds, so the wait is more than 13 minutes.
    EXPECT_GT(std::stoi(refused.header("Retry-After")), 800);
  }
  auto api = call("POST", "/api/auth/login", json::dump(Json{{"username", "bob"}, {"password", kPassword}}), "",
                  guesser);
  EXPECT_EQ(api.status, 429);
  // Bob can still sign in from another address, so a guesser does not lock him out everywhere.
  EXPECT_EQ(signIn("bob", kPassword, {{"X-Forwarded-For", "198.51.100.4"}}).status, 200);
  // Alice gets in from the guesser's address: ten failures block the pair of name and address but
  // not yet the address as a whole.
  EXPECT_EQ(signIn("alice", kPassword, guesser).status, 200);
}

// An administrator sees the devices of an account and ends one; deleting the account ends all.
TEST_F(EmbyBrowse, AdminRevokesDevices) {
  // Two sign-ins of the same account and device give two records, each with its own token.
  const std::string first = deviceToken();
  const std::string second = deviceToken();
  const std::string path = "/api/admin/users/" + bob_.ID + "/emby-devices";
  auto list = call("GET", path, "", root_tok_);
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_EQ(list.json().size(), 2u);
  Json device = list.json()[0];
  EXPECT_EQ(device["user_id"], bob_.ID);
  EXPECT_EQ(device["client"], "Emby Web");
  EXPECT_EQ(device["device_id"], "dev-42");
  EXPECT_FALSE(device.contains("token_hash"));
  // Neither the field name nor the hash itself may appear in the list.
  EXPECT_EQ(list.body.find(repository::HashToken(first)), std::string::npos);
  // Bob may not list or end even his own devices here; these routes are for administrators.
  EXPECT_EQ(call("GET", path, "", bob_tok_).status, 403);
  EXPECT_EQ(call("DELETE", path + "/" + std::string(device["id"]), "", bob_tok_).status, 403);
  // An account without devices gives an empty array, not null or 404.
  EXPECT_EQ(call("GET", "/api/admin/users/" + alice_.ID + "/emby-devices", "", root_tok_).json(), Json::array());

  // Another account's path does not reach the device.
  EXPECT_EQ(call("DELETE", "/api/admin/users/" + alice_.ID + "/emby-devices/" + std::string(device["id"]), "",
                 root_tok_).status,
            404);
  // The list does not say which record belongs to which token, so the one behind first is looked
  // up by its hash.
  auto stored = repo_->EmbyDevice.FindByHash(Context::background(), repository::HashToken(first));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(call("DELETE", path + "/" + (*stored)->ID, "", root_tok_).status, 204);
  EXPECT_EQ(call("DELETE", path + "/" + (*stored)->ID, "", root_tok_).status, 404);
  // The token stops working with its record, while the other device of the same account goes on.
  EXPECT_EQ(getWith("X-Emby-Token", "/emby/Users", first).status, 401);
  EXPECT_EQ(getWith("X-Emby-Token", "/emby/Users", second).status, 200);

  EXPECT_EQ(call("DELETE", "/api/admin/users/" + bob_.ID, "", root_tok_).status, 204);
  // Deleting the account removes the remaining device record too, so its token is refused from
  // then on.
  EXPECT_EQ(count("emby_devices"), 0);
  EXPECT_EQ(getWith("X-Emby-Token", "/emby/Users", second).status, 401);
}

}  // namespace
}  // namespace corvanta::apitest
