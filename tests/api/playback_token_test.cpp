// Playback tokens through the full route table with real ffmpeg: the guard takes them on the
// play routes of their own record only (header or query), the permission filter still runs;
// playlists asked for with a query token name their segments with a playback token, never the
// access token; play-urls hands out URLs that play without any header.
#include <filesystem>
#include <sstream>
#include <thread>

#include "api/api_fixture.h"
#include "handler/url_query.h"
#include "platform/crypto/jwt.h"
#include "service/claims.h"
#include "service/media.h"
#include "service/transcoder.h"
#include "support/test_clips.h"

namespace corvanta::apitest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSubtitle = "1\n00:00:00,000 --> 00:00:01,000\nhello\n";

// The two records lie in separate folders, so b_ serves both as another record for the guard and
// as a place outside the folder of a_ for the subtitle route. Only a_ has a real clip; the tests
// just need b_ to exist.
class PlaybackTokens : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Short segments and small frames keep the real transcode of the 2-second clip quick.
    cfg_.Transcoder.SegmentSeconds = 1;
    cfg_.Transcoder.MaxHeight = 180;
    // The services take their settings when they are built, so a change to cfg_ has no effect
    // until this call. Tests that change the lifetime or the server address later call it again.
    rebuild();
    alice_ = makeUser("alice");
    const std::string clip = testing::testClip("av.mp4");
    ASSERT_FALSE(clip.empty());
    // copy_file() doesn't create the folders above its target.
    fs::create_directories(dir_.file("media/a"));
    fs::copy_file(clip, dir_.file("media/a/Movie.mp4"));
    dir_.write("media/a/Movie.en.srt", kSubtitle);
    dir_.write("media/b/Other.mkv", "other bytes");
    dir_.write("media/b/Other.srt", kSubtitle);
    a_ = addMedia(dir_.file("media/a/Movie.mp4"));
    b_ = addMedia(dir_.file("media/b/Other.mkv"));
  }

  std::string addMedia(const std::string& path) {
    model::Media m;
    m.LibraryID = "lib";
    m.Title = fs::path(path).stem().string();
    m.Path = path;
    EXPECT_TRUE(repo_->Media.Upsert(Context::background(), m));
    // The id isn't set above, so it is known only after Upsert has filled it in.
    return m.ID;
  }

  std::string playToken(const model::User& u, const std::string& mediaID) {
    // Issued by the service directly, without the play-urls route. A test can so hold a token for
    // a user whom that route would turn away.
    auto t = svc_->Token.IssuePlaybackToken(u.ID, u.Role, u.Tier, mediaID);
    EXPECT_TRUE(t);
    return t ? t->Token : "";
  }

  // A request that carries its token the way a native player does: in the query only.
  Answer viaQuery(const std::string& target, const std::string& token, http::Headers headers = {}) {
    // Subtitle targets already have "?path=", so the token is joined with "&" there and with "?"
    // elsewhere. It needs no encoding, since a JWT consists of characters that are valid in a
    // query.
    const char sep = target.find('?') == std::string::npos ? '?' : '&';
    return call("GET", target + sep + "token=" + token, "", "", std::move(headers));
  }

  std::string subtitleTarget(const std::string& mediaID, const std::string& file) {
    return "/api/subtitles/" + mediaID + "?path=" + handler::queryEscape(dir_.file(file));
  }

  // Waits for the record's transcode to finish, so its playlist no longer changes.
  void waitTranscoded() {
    // Polls for about ten seconds at most (1000 times 10 ms), so a transcode that hangs fails the
    // test instead of blocking it.
    for (int i = 0; i < 1000 && !svc_->Transcoder.Active().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(svc_->Transcoder.Active().empty());
  }

  static std::vector<std::string> uriLines(const std::string& playlist) {
    std::vector<std::string> out;
    std::istringstream in(playlist);
    // In an HLS playlist, lines that begin with "#" are tags or comments, and the other non-empty
    // lines are URIs.
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') out.push_back(line);
    return out;
  }

  model::User alice_;
  std::string a_, b_;
};

// The guard's one answer to a token it won't take, whatever the reason. Comparing against it tells
// a refusal by the guard from one by a later step, which has another code or body.
const Json kRefused = Json::parse(R"({"code":40101,"message":"invalid token"})");

TEST_F(PlaybackTokens, GuardTakesThemOnThePlayRoutesOfTheirRecordOnly) {
  const std::string token = playToken(alice_, a_);
  const std::vector<std::string> playsA = {"/api/hls/" + a_ + "/index.m3u8", "/api/hls/" + a_ + "/seg_00000.ts",
                                           "/api/stream/" + a_, subtitleTarget(a_, "media/a/Movie.en.srt")};
  for (const auto& target : playsA) {
    // Each target is tried with the token in the query and then in the header, since the guard
    // accepts both.
    SCOPED_TRACE(target);
    EXPECT_EQ(viaQuery(target, token).status, 200);
    EXPECT_EQ(call("GET", target, "", token).status, 200);
  }

  auto root = makeUser("root", "admin");
  // The user is an administrator, so the role would be enough for the two admin routes at the end
  // of the table. Their refusal shows that a playback token doesn't carry the role's rights there.
  const std::string rootToken = playToken(root, a_);
  struct Refusal {
    std::string method, target, token;
  };
  // The first four are play routes of the wrong record. The rest aren't play routes, even where
  // the path names a_: its subtitle list, its play-urls, which would let a token fetch a
  // successor, and DELETE on the HLS path, where only the method differs from a request that is
  // allowed.
  const std::vector<Refusal> refused = {
      {"GET", "/api/stream/" + b_, token},
      {"GET", "/api/hls/" + b_ + "/index.m3u8", token},
      {"GET", "/api/hls/" + b_ + "/seg_00000.ts", token},
      {"GET", subtitleTarget(b_, "media/b/Other.srt"), token},
      {"GET", "/api/me", token},
      {"GET", "/api/media/" + a_, token},
      {"GET", "/api/media/" + a_ + "/subtitles", token},
      {"GET", "/api/media/" + a_ + "/play-urls", token},
      {"DELETE", "/api/hls/" + a_, token},
      {"GET", "/api/tasks", token},
      {"GET", "/api/events", token},
      {"GET", "/api/admin/users", rootToken},
      {"POST", "/api/libraries", rootToken},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.method + " " + r.target);
    auto byHeader = call(r.method, r.target, "", r.token);
    EXPECT_EQ(byHeader.status, 401);
    EXPECT_EQ(byHeader.json(), kRefused);
    const char sep = r.target.find('?') == std::string::npos ? '?' : '&';
    auto byQuery = call(r.method, r.target + sep + "token=" + r.token);
    EXPECT_EQ(byQuery.status, 401);
    EXPECT_EQ(byQuery.json(), kRefused);
  }
  // Past the guard, the route's own rules hold: another record's subtitle is outside this one.
  auto escape = viaQuery(subtitleTarget(a_, "media/b/Other.srt"), token);
  EXPECT_EQ(escape.status, 404);
  EXPECT_EQ(escape.body, R"({"error":"path escape"})");
}

TEST_F(PlaybackTokens, ForgedExpiredAndUnplayableTokensAreRefused) {
  const std::string stream = "/api/stream/" + a_;
  // Everything but the media id and the scope is valid: a real user and an expiry 600 seconds
  // ahead. Each entry below so has a single reason to be refused.
  auto claimsFor = [&](const std::string& mid, const std::string& scope) {
    service::Claims c;
    c.UserID = alice_.ID;
    c.Role = "user";
    c.MediaID = mid;
    c.Scope = scope;
    c.ExpiresAt = nowSeconds() + 600;
    return service::claimsJson(c);
  };
  const std::vector<std::pair<const char*, std::string>> forged = {
      {"other secret", *crypto::jwt::sign(claimsFor(a_, "play"), "another-secret")},
      {"no media", *crypto::jwt::sign(claimsFor("", "play"), kSecret)},
      {"unknown scope", *crypto::jwt::sign(claimsFor(a_, "admin"), kSecret)},
  };
  for (const auto& [name, token] : forged) {
    EXPECT_EQ(viaQuery(stream, token).json(), kRefused) << name;
    // A token with a broken media id or scope must not be taken for an access token instead, so an
    // ordinary route is tried as well.
    EXPECT_EQ(call("GET", "/api/me", "", token).json(), kRefused) << name;
  }

  // The play flag is checked for the token's user on every request.
  auto viewer = makeUser("viewer");
  // Issuing a token doesn't look at this flag, so the viewer gets a good one. The guard accepts it
  // and the permission filter then answers 403 instead of 401.
  ASSERT_TRUE(svc_->Permission.Update(Context::background(), viewer.ID, {{"can_play_media", false}}));
  auto forbidden = viaQuery(stream, playToken(viewer, a_));
  EXPECT_EQ(forbidden.status, 403);
  EXPECT_EQ(forbidden.body, R"({"code":40301,"message":"forbidden"})");

  cfg_.Playback.TokenTTLSeconds = 1;
  // Keeps the stored records, so a_ and stream can still be used below.
  rebuild();
  const std::string shortLived = playToken(alice_, a_);
  auto claims = service::parseAccessToken(shortLived, kSecret);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->ExpiresAt - claims->IssuedAt, 1);
  EXPECT_EQ(viaQuery(stream, shortLived).status, 200);
  while (nowSeconds() < claims->ExpiresAt) std::this_thread::sleep_for(20ms);
  // The wait ends as soon as the clock reaches ExpiresAt, so a token is refused from that very
  // second, without any leeway.
  EXPECT_EQ(viaQuery(stream, shortLived).json(), kRefused);
}

TEST_F(PlaybackTokens, QueryAuthenticatedPlaylistNamesSegmentsWithAPlaybackToken) {
  const std::string access = tokenFor(alice_);
  const std::string playlist = "/api/hls/" + a_ + "/index.m3u8";
  ASSERT_EQ(call("GET", playlist, "", access).status, 200);
  // The first request starts the transcode. Until it ends, the playlist may still grow, and
  // answers fetched one after another could not be compared with each other or with the file.
  waitTranscoded();
  const std::string onDisk = *dir_.read("cache/hls/" + a_ + "/index.m3u8");
  const auto segments = uriLines(onDisk);
  // At least two segments are needed for "every segment" to mean more than the first.
  ASSERT_GE(segments.size(), 2u) << onDisk;

  // The header (a browser player): the playlist as ffmpeg wrote it.
  auto byHeader = call("GET", playlist, "", access);
  EXPECT_EQ(byHeader.status, 200);
  EXPECT_EQ(byHeader.body, onDisk);

  // The access token in the query: a playback token of this record and user on every segment.
  auto byAccess = viaQuery(playlist, access);
  ASSERT_EQ(byAccess.status, 200);
  EXPECT_EQ(byAccess.header("Content-Type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(byAccess.header("Cache-Control"), "no-cache");
  EXPECT_EQ(byAccess.body.find(access), std::string::npos);
  const auto rewritten = uriLines(byAccess.body);
  ASSERT_EQ(rewritten.size(), segments.size());
  // The token isn't known beforehand, so it is cut out of the first line and then expected on each
  // of the others. One token serves the whole playlist.
  const std::string prefix = segments[0] + "?token=";
  ASSERT_TRUE(rewritten[0].starts_with(prefix)) << rewritten[0];
  const std::string issued = rewritten[0].substr(prefix.size());
  for (size_t i = 0; i < segments.size(); ++i) EXPECT_EQ(rewritten[i], segments[i] + "?token=" + issued);
  auto claims = service::parseAccessToken(issued, kSecret);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->Scope, "play");
  EXPECT_EQ(claims->MediaID, a_);
  EXPECT_EQ(claims->UserID, alice_.ID);
  // 21,600 seconds are six hours. The play-urls tests below show that the lifetime follows cfg_.
  EXPECT_EQ(claims->ExpiresAt - claims->IssuedAt, 21600);
  // What a player does next: each segment by its URI, relative to the playlist's folder.
  for (const auto& uri : rewritten) {
    // No token is passed to call(), so the one inside the URI is all that lets the request in.
    auto seg = call("GET", "/api/hls/" + a_ + "/" + uri);
    EXPECT_EQ(seg.status, 200) << uri;
    EXPECT_EQ(seg.body.substr(0, 1), "G") << uri;  // MPEG-TS sync byte
  }

  // A playback token in the query is passed on unchanged, so it cannot renew itself.
  const std::string play = playToken(alice_, a_);
  auto byPlay = viaQuery(playlist, play);
  ASSERT_EQ(byPlay.status, 200);
  for (size_t i = 0; i < segments.size(); ++i) EXPECT_EQ(uriLines(byPlay.body)[i], segments[i] + "?token=" + play);

  // Ranges and conditions apply to the rewritten bytes, dated by the playlist file.
  auto head = viaQuery(playlist, play, {{"Range", "bytes=0-6"}});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.body, "#EXTM3U");
  // Bytes 0 to 6 are seven bytes, the length of "#EXTM3U". The total after the slash is the size
  // of the rewritten playlist, which is longer than the file on disk, so ranges must be worked out
  // after the tokens are added.
  EXPECT_EQ(head.header("Content-Range"), "bytes 0-6/" + std::to_string(byPlay.body.size()));
  auto tail = viaQuery(playlist, play, {{"Range", "bytes=-40"}});
  EXPECT_EQ(tail.body, byPlay.body.substr(byPlay.body.size() - 40));
  // Adding tokens doesn't count as a change: both forms carry the same date, and a player that
  // sends it back gets a 304 although the bytes are made anew for each request.
  EXPECT_EQ(byPlay.header("Last-Modified"), byHeader.header("Last-Modified"));
  auto unchanged = viaQuery(playlist, play, {{"If-Modified-Since", byPlay.header("Last-Modified")}});
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_TRUE(unchanged.body.empty());

  // Neither credential reaches the log.
  const std::string logText = log_->text();
  EXPECT_EQ(logText.find(access), std::string::npos);
  EXPECT_EQ(logText.find(issued), std::string::npos);
  EXPECT_EQ(logText.find(play), std::string::npos);
}

class PlayURLs : public PlaybackTokens {
 protected:
  // Asks with an access token in the header, as a signed-in client does. The expected status is a
  // parameter so that refusals can use it too.
  Json playURLs(const model::User& u, int status = 200) {
    auto a = call("GET", "/api/media/" + a_ + "/play-urls", "", tokenFor(u));
    EXPECT_EQ(a.status, status) << a.body;
    return a.json();
  }
};

TEST_F(PlayURLs, EachURLPlaysWithoutAHeader) {
  const Json urls = playURLs(alice_);
  ASSERT_TRUE(urls.is_object()) << urls;
  std::vector<std::string> keys;
  for (auto it = urls.begin(); it != urls.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"direct", "hls", "subtitles", "expires_at"}));

  const std::string direct = urls["direct"];
  const std::string prefix = "/api/stream/" + a_ + "?token=";
  ASSERT_TRUE(direct.starts_with(prefix)) << direct;
  const std::string token = direct.substr(prefix.size());
  // The token cut out of the direct URL is expected in the others as well: one call issues one
  // token for all of them.
  EXPECT_EQ(urls["hls"], "/api/hls/" + a_ + "/index.m3u8?token=" + token);
  Json track = Json::object();
  track["language"] = "en";
  // The path is escaped first and the token added after it, so the "&" stays a separator and
  // doesn't become part of the path.
  track["url"] = subtitleTarget(a_, "media/a/Movie.en.srt") + "&token=" + token;
  EXPECT_EQ(urls["subtitles"], Json::array({track}));
  auto claims = service::parseAccessToken(token, kSecret);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->Scope, "play");
  EXPECT_EQ(claims->MediaID, a_);
  EXPECT_EQ(claims->UserID, alice_.ID);
  auto expires = Time::parse(urls["expires_at"].get<std::string>());
  ASSERT_TRUE(expires);
  // The token stores whole seconds, so expires_at has to name that same second without a fraction,
  // or a client would plan with another end than the guard does.
  EXPECT_EQ(expires->unixNanos(), claims->ExpiresAt * 1'000'000'000);
  EXPECT_EQ(claims->ExpiresAt - claims->IssuedAt, 21600);

  auto file = call("GET", direct);
  EXPECT_EQ(file.status, 200);
  // Compared inside EXPECT_TRUE so that a failure doesn't print the whole video.
  EXPECT_TRUE(file.body == *dir_.read("media/a/Movie.mp4"));
  auto vtt = call("GET", urls["subtitles"][0]["url"]);
  EXPECT_EQ(vtt.status, 200);
  EXPECT_EQ(vtt.body, "WEBVTT\n\n1\n00:00:00.000 --> 00:00:01.000\nhello\n\n");
  auto hls = call("GET", urls["hls"]);
  EXPECT_EQ(hls.status, 200);
  // The playlist passes its own token on, so the segments play with the same token and the same
  // expiry.
  EXPECT_NE(hls.body.find("seg_00000.ts?token=" + token), std::string::npos) << hls.body;

  // A record without sidecar files has an empty list, not null.
  dir_.write("media/c/Bare.mkv", "bare");
  auto bare = call("GET", "/api/media/" + addMedia(dir_.file("media/c/Bare.mkv")) + "/play-urls", "", tokenFor(alice_));
  EXPECT_EQ(bare.json()["subtitles"], Json::array());
}

TEST_F(PlayURLs, AbsoluteOnTheServerURLWithTheConfiguredLifetime) {
  // The trailing slashes are dropped and the path is kept, so exactly one slash stands between
  // "corvanta" and "api" below.
  cfg_.App.ServerURL = "http://media.local:8096/corvanta//";
  cfg_.Playback.TokenTTLSeconds = 120;
  rebuild();
  const Json urls = playURLs(alice_);
  const std::string direct = urls["direct"];
  const std::string prefix = "http://media.local:8096/corvanta/api/stream/" + a_ + "?token=";
  ASSERT_TRUE(direct.starts_with(prefix)) << direct;
  EXPECT_TRUE(urls["hls"].get<std::string>().starts_with("http://media.local:8096/corvanta/api/hls/" + a_ + "/"));
  EXPECT_TRUE(urls["subtitles"][0]["url"].get<std::string>().starts_with("http://media.local:8096/corvanta/api/subtitles/"));
  auto claims = service::parseAccessToken(direct.substr(prefix.size()), kSecret);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->ExpiresAt - claims->IssuedAt, 120);
}

TEST_F(PlayURLs, SignedInPlayersOfLiveRecordsOnly) {
  auto viewer = makeUser("viewer");
  ASSERT_TRUE(svc_->Permission.Update(Context::background(), viewer.ID, {{"can_play_media", false}}));
  // Checked before any URL is handed out, so a user who may not play gets no token here.
  EXPECT_EQ(playURLs(viewer, 403), Json::parse(R"({"code":40301,"message":"forbidden"})"));
  auto plus = makeUser("plus", "user", "plus");  // super users pass without the flag
  // The flag is off just as for the viewer, which leaves the tier as the only difference between
  // the two users.
  ASSERT_TRUE(svc_->Permission.Update(Context::background(), plus.ID, {{"can_play_media", false}}));
  EXPECT_TRUE(playURLs(plus).contains("direct"));
  EXPECT_EQ(call("GET", "/api/media/" + a_ + "/play-urls").status, 401);
  auto missing = call("GET", "/api/media/no-such-id/play-urls", "", tokenFor(alice_));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"not found"})");
  // b_ existed until this point, so a trashed record gives the same status as an id that was never
  // stored.
  ASSERT_TRUE(svc_->Media.SoftDelete(Context::background(), b_));
  EXPECT_EQ(call("GET", "/api/media/" + b_ + "/play-urls", "", tokenFor(alice_)).status, 404);
}

}  // namespace
}  // namespace corvanta::apitest
