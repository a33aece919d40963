// The /emby surface: Emby's key names in alphabetical order, the collection types, item paging
// with its clamps and the total before paging, episode or movie, ticks, playback addresses,
// and the token guard.
#include "api/emby_fixture.h"
#include "platform/crypto/hash.h"
#include "repository/container.h"

namespace corvanta::apitest {
namespace {

// Reads the /emby surface as bob, with an ordinary access token, and compares the answers with
// records the tests store through the repository. Where the exact payload matters the serialised
// text is compared, which fixes key order, number format and escaping; elsewhere single fields are
// picked from the parsed answer. get attaches the token to each request, so the guard test uses
// call directly.
class Emby : public EmbyApiTest {
 protected:
  Answer get(const std::string& target) { return call("GET", target, "", bob_tok_); }
};

TEST_F(Emby, SystemInfoAndUsers) {
  EXPECT_EQ(get("/emby/System/Info").body,
            R"({"Id":"corvanta-srv","OperatingSystem":"Linux","ProductName":"Corvanta","ServerName":"Corvanta",)"
            R"("Version":"10.10.0"})");
  // The role is spelled with a capital A, and the map below expects no administrator rights for
  // it: the role comparison respects case.
  makeUser("shouting", "Admin");
  auto users = get("/emby/Users");
  ASSERT_EQ(users.status, 200);
  Json list = users.json();
  ASSERT_EQ(list.size(), 4u);
  std::map<std::string, bool> admin;
  // Collecting by name keeps this check independent of the order of the list.
  for (const auto& u : list) admin[u["Name"]] = u["Policy"]["IsAdministrator"];
  EXPECT_EQ(admin, (std::map<std::string, bool>{{"alice", false}, {"bob", false}, {"root", true}, {"shouting", false}}));
  EXPECT_EQ(json::dump(list.back()),
            R"({"HasConfiguredEasyPassword":false,"HasPassword":true,"Id":")" + alice_.ID +
                R"(","Name":"alice","Policy":{"EnableUserPreferenceAccess":true,"IsAdministrator":false,)"
                R"("IsDisabled":false,"IsHidden":false},"ServerId":"corvanta-srv"})");
}

TEST_F(Emby, ViewsMapLibraryTypes) {
  auto movies = addLibrary("Films", "movie");
  addLibrary("Shows", "tv");
  addLibrary("Cartoons", "anime");
  // The user segment is not matched against an account: "anyone" gets the same views as bob's ID
  // does below.
  auto views = get("/emby/Users/anyone/Views").json();
  EXPECT_EQ(views["TotalRecordCount"], 3);
  std::vector<std::string> types;
  for (const auto& v : views["Items"]) types.push_back(v["CollectionType"]);
  // Views keep the order in which the libraries were created, and an anime library is presented as
  // movies.
  EXPECT_EQ(types, (std::vector<std::string>{"movies", "tvshows", "movies"}));
  EXPECT_EQ(json::dump(views["Items"][0]), R"({"CollectionType":"movies","Id":")" + movies.ID +
                                               R"(","IsFolder":true,"Name":"Films","ServerId":"corvanta-srv",)"
                                               R"("Type":"CollectionFolder"})");
  EXPECT_EQ(get("/emby/UserViews?userId=" + bob_.ID).json(), views);
}

TEST_F(Emby, ItemsPageWithClamps) {
  auto lib = addLibrary("Films", "movie");
  auto other = addLibrary("Other", "movie");
  for (int i = 0; i < 60; ++i) addItem("film" + std::to_string(i), lib.ID, i);
  addItem("elsewhere", other.ID, 100);

  // A limit of 0, 500, "abc" or nothing falls back to 50, while 200 is accepted and returns all 61
  // records. So 500 is replaced by the default, not cut to 200, which would also have given 61. A
  // negative or unreadable start becomes 0. Starting at 58 leaves 61 - 58 = 3 items. The total
  // follows the ParentId filter but not the page.
  struct Case {
    std::string query;
    size_t items;
    int64_t start, total;
  } cases[] = {
      {"", 50, 0, 61},
      {"?Limit=0", 50, 0, 61},
      {"?Limit=500", 50, 0, 61},
      {"?Limit=abc", 50, 0, 61},
      {"?Limit=", 50, 0, 61},
      {"?Limit=200&StartIndex=-5", 61, 0, 61},
      {"?Limit=+7&StartIndex=58", 3, 58, 61},
      {"?ParentId=" + lib.ID + "&Limit=5&StartIndex=x", 5, 0, 60},
      {"?ParentId=" + other.ID, 1, 0, 1},
  };
  for (const auto& c : cases) {
    auto a = get("/emby/Users/u/Items" + c.query);
    ASSERT_EQ(a.status, 200) << c.query;
    Json page = a.json();
    EXPECT_EQ(page["Items"].size(), c.items) << c.query;
    EXPECT_EQ(page["StartIndex"], c.start) << c.query;
    EXPECT_EQ(page["TotalRecordCount"], c.total) << c.query;
  }
  // Newest comes first: the record at second 100 precedes film59 at second 59.
  auto newest = get("/emby/Users/u/Items?Limit=2").json()["Items"];
  EXPECT_EQ(newest[0]["Name"], "elsewhere");
  EXPECT_EQ(newest[1]["Name"], "film59");
}

TEST_F(Emby, ItemPayload) {
  auto ep = addItem("Pilot", "", 1, [](model::Media& m) {
    m.EpisodeNum = 3;
    m.DurationSec = 5400;
    m.Rating = 7.8f;
    m.Year = 2020;
    m.Overview = "first <one>";
    m.Container = "matroska,webm";
    m.SizeBytes = 1234567890123;
    m.PosterURL = "https://image.tmdb.org/t/p/w500/pilot.jpg";
  });
  addItem("Film", "", 0);
  auto items = get("/emby/Users/u/Items").json()["Items"];
  ASSERT_EQ(items.size(), 2u);
  // The tag is the first 16 of the 40 hex digits of the SHA-1 of the poster address, so it changes
  // when the address does.
  const std::string tag = crypto::hex(crypto::sha1("https://image.tmdb.org/t/p/w500/pilot.jpg")).substr(0, 16);
  // A tick is 100 ns, so 5400 s * 10,000,000 = 54,000,000,000. The rating must be written from its
  // float value, since 7.8f widened to double would print as 7.800000190734863.
  EXPECT_EQ(json::dump(items[0]),
            R"({"CommunityRating":7.8,"Id":")" + ep.ID + R"(","ImageTags":{"Primary":")" + tag +
                R"("},"IndexNumber":3,"IsFolder":false,"MediaSources":[{"Container":"mkv",)"
                R"("Id":")" + ep.ID + R"(","Path":"/lib/Pilot.mkv","Size":1234567890123}],"MediaType":"Video",)"
                R"("Name":"Pilot","Overview":"first \u003cone\u003e","ParentIndexNumber":0,"ProductionYear":2020,)"
                R"("RunTimeTicks":54000000000,"ServerId":"corvanta-srv","Type":"Episode",)"
                R"("UserData":{"IsFavorite":false,"PlaybackPositionTicks":0,"Played":false}})");
  EXPECT_EQ(items[1]["Type"], "Movie");
  EXPECT_EQ(items[1]["ProductionYear"], 0);
  // Without a poster the key stays, holding an empty object.
  EXPECT_EQ(items[1]["ImageTags"], Json::object());
}

TEST_F(Emby, PlaybackInfo) {
  auto local = addItem("Local", "", 0, [](model::Media& m) {
    m.Path = "/lib/Local.MP4";
    m.Container = "mov,mp4,m4a,3gp,3g2,mj2";
    m.DurationSec = 90;
    m.SizeBytes = 4096;
  });
  auto remote = addItem("Remote", "", 1, [](model::Media& m) { m.STRMURL = "http://cdn.example/a.m3u8"; });
  const std::string stream = "/emby/Videos/" + local.ID + "/stream.mp4?Static=true\\u0026mediaSourceId=" + local.ID;
  // 90 s gives 900,000,000 ticks, and the media ID doubles as the play session ID.
  EXPECT_EQ(get("/emby/Items/" + local.ID + "/PlaybackInfo").body,
            R"({"MediaSources":[{"Container":"mp4","DirectStreamUrl":")" + stream + R"(","Id":")" + local.ID +
                R"(","Path":"/lib/Local.MP4","Protocol":"File","RunTimeTicks":900000000,"Size":4096,)"
                R"("SupportsDirectPlay":true,"SupportsDirectStream":true,"SupportsTranscoding":true}],)"
                R"("PlaySessionId":")" + local.ID + R"("})");
  // A record with a STRMURL hands that address to the client both as path and as stream, and
  // offers no transcoding.
  auto r = get("/emby/Items/" + remote.ID + "/PlaybackInfo").json()["MediaSources"][0];
  EXPECT_EQ(r["Path"], "http://cdn.example/a.m3u8");
  EXPECT_EQ(r["DirectStreamUrl"], "http://cdn.example/a.m3u8");
  EXPECT_EQ(r["Protocol"], "Http");
  EXPECT_EQ(r["SupportsTranscoding"], false);

  trash(local);
  auto gone = get("/emby/Items/" + local.ID + "/PlaybackInfo");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, R"({"error":"not found"})");
  // Two records were added, so a total of 1 shows that the trashed one also leaves the list.
  EXPECT_EQ(get("/emby/Users/u/Items").json()["TotalRecordCount"], 1);
}

TEST_F(Emby, EveryRouteNeedsAToken) {
  // The number is the status once signed in. For the unknown item x it is 404, which proves that
  // the request got past the guard to the lookup.
  for (auto [path, signedIn] : {std::pair{"/emby/System/Info", 200}, {"/emby/Users", 200},
                                 {"/emby/Users/u/Views", 200}, {"/emby/Users/u/Items", 200},
                                 {"/emby/Items/x/PlaybackInfo", 404}}) {
    auto a = call("GET", path);
    EXPECT_EQ(a.status, 401) << path;
    EXPECT_EQ(a.body, R"({"code":40101,"message":"missing token"})") << path;
    // An access token is also accepted as a token query parameter, apart from the client forms for
    // device tokens.
    EXPECT_EQ(call("GET", std::string(path) + "?token=" + bob_tok_).status, signedIn) << path;
  }
}

}  // namespace
}  // namespace corvanta::apitest
