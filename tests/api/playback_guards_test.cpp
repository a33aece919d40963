// The guards of the playback routes: every one needs a token; the flag routes refuse a
// caller whose flag is off before the handler runs (nothing is written), administrators
// pass whatever their flags, and the routes without a flag ignore the flags.
#include "api/playback_fixture.h"

namespace corvanta::apitest {
namespace {

struct Route {
  const char* method;
  const char* path;  // ":id" becomes a record or playlist id
  const char* body;
  const char* flag;  // empty: signed in is enough
};

const Route kRoutes[] = {
    {"GET", "/api/media/:id/subtitles", "", ""},
    {"GET", "/api/subtitles/:id?path=/x/y.srt", "", "can_play_media"},
    {"GET", "/api/history", "", "can_view_history"},
    {"POST", "/api/history", R"({"media_id":"m1","position_ms":1,"duration_ms":2})", ""},
    {"GET", "/api/favourites", "", "can_favorite"},
    {"POST", "/api/favourites/:id", "", "can_favorite"},
    {"GET", "/api/playlists", "", ""},
    {"POST", "/api/playlists", R"({"name":"n"})", ""},
    {"GET", "/api/playlists/:id", "", ""},
    {"POST", "/api/playlists/:id/items", R"({"media_id":"m1"})", ""},
    {"DELETE", "/api/playlists/:id/items/:id", "", ""},
    {"DELETE", "/api/playlists/:id", "", ""},
};

std::string withID(std::string path, const std::string& id) {
  for (auto at = path.find(":id"); at != std::string::npos; at = path.find(":id")) path.replace(at, 3, id);
  return path;
}

class PlaybackGuards : public PlaybackApiTest {
 protected:
  std::vector<int64_t> snapshot() {
    return {count("playback_histories"), count("favorites"), count("playlists"), count("playlist_items")};
  }
  void switchOff(const model::User& u) {
    ASSERT_TRUE(svc_->Permission.Update(Context::background(), u.ID,
                                        {{"can_play_media", false}, {"can_view_history", false}, {"can_favorite", false}}));
  }
};

TEST_F(PlaybackGuards, EveryRouteNeedsAToken) {
  auto before = snapshot();
  for (const auto& r : kRoutes) {
    auto a = call(r.method, withID(r.path, "some-id"), r.body);
    EXPECT_EQ(a.status, 401) << r.method << " " << r.path;
    EXPECT_EQ(a.body, R"({"code":40101,"message":"missing token"})") << r.path;
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(PlaybackGuards, FlagRoutesRefuseBeforeTheHandlerOthersDoNot) {
  switchOff(alice_);
  auto film = addMedia("Film");
  for (const auto& r : kRoutes) {
    // A fresh playlist each time, since one route deletes it.
    Json created = call("POST", "/api/playlists", std::string(R"({"name":"p"})"), alice_tok_).json();
    const bool onPlaylist = std::string_view(r.path).starts_with("/api/playlists/");
    const std::string id = onPlaylist ? created["id"].get<std::string>() : film.ID;
    auto before = snapshot();
    auto a = call(r.method, withID(r.path, id), r.body, alice_tok_);
    if (*r.flag) {
      EXPECT_EQ(a.status, 403) << r.method << " " << r.path;
      EXPECT_EQ(a.body, R"({"code":40301,"message":"forbidden"})") << r.path;
      EXPECT_EQ(snapshot(), before) << r.path;
    } else {
      EXPECT_NE(a.status, 401) << r.method << " " << r.path;
      EXPECT_NE(a.status, 403) << r.method << " " << r.path;
      EXPECT_LT(a.status, 300) << r.method << " " << r.path << " " << a.body;
    }
  }
}

TEST_F(PlaybackGuards, AdministratorsPassWithTheirFlagsOff) {
  switchOff(root_);
  auto film = addMedia("Film");
  EXPECT_EQ(call("POST", "/api/favourites/" + film.ID, "", root_tok_).body, R"({"favourite":true})");
  EXPECT_EQ(call("GET", "/api/history", "", root_tok_).status, 200);
  EXPECT_EQ(call("GET", "/api/favourites", "", root_tok_).status, 200);
  // Past the guard, the subtitle route's own answer.
  EXPECT_EQ(call("GET", "/api/subtitles/" + film.ID, "", root_tok_).body, R"({"error":"missing path"})");
}

}  // namespace
}  // namespace corvanta::apitest
