// What real Emby client applications need of /emby: path and query names in any letter case,
// the public server information, sign-in by name with a device token, every form the clients
// carry that token in, its scope (/emby only) and its end (logout, account deletion, 90 days
// unused), and no credential in answers or log lines.
#include <cctype>
#include <chrono>

#include "api/emby_fixture.h"
#include "repository/container.h"
#include "service/container.h"
#include "service/emby_compat.h"

namespace corvanta::apitest {
namespace {

// Sends requests to /emby the way client applications do and checks the answers, the stored device
// rows and the log text. A test signs in through signIn or deviceToken and passes the token to
// getWith in one of the client forms; bob_tok_, an ordinary access token, serves where the form
// does not matter. Expiry is tested by moving the Emby service's clock with setClock before the
// request it should affect. Device rows add up within a test, so expected counts depend on the
// sign-ins before them.
class EmbyClients : public EmbyApiTest {
 protected:
  // The instant is computed once and captured by value, so the service's clock stands still until
  // the next call. The offset counts from the real present, not from the previous setting, so
  // successive steps must be passed as running totals.
  void setClock(std::chrono::hours ahead) {
    const Time at = Time::now().add(ahead);
    svc_->Emby.setClock([at] { return at; });
  }
};

// callWith tells these apart by exact spelling: the first two carry the token inside the
// MediaBrowser value, the next two as a bare header value, the last three as a query parameter. A
// form added here but not there would be sent as a bare header.
const char* const kTokenForms[] = {"Authorization", "X-Emby-Authorization", "X-Emby-Token",
                                   "X-MediaBrowser-Token", "api_key", "ApiKey", "API_KEY"};

TEST_F(EmbyClients, PathsAndQueryNamesIgnoreCase) {
  for (int i = 0; i < 3; ++i) addMedia("film" + std::to_string(i), "", i);
  for (const char* path : {"/emby/users/u/items?limit=2", "/EMBY/USERS/u/ITEMS?LIMIT=2",
                           "/emby/Users/u/Items?Limit=2", "/Emby/uSeRs/u/iTeMs?lImIt=2"}) {
    auto a = call("GET", path, "", bob_tok_);
    ASSERT_EQ(a.status, 200) << path;
    // Three records exist, so a limit name that was not recognised would give 3 items instead of
    // 2.
    EXPECT_EQ(a.json()["Items"].size(), 2u) << path;
  }
  EXPECT_EQ(call("GET", "/emby/system/info", "", bob_tok_).status, 200);
  EXPECT_EQ(call("GET", "/emby/system/info/public").status, 200);
  // A path parameter keeps the case it was sent in.
  auto m = addMedia("Cased");
  EXPECT_EQ(call("GET", "/emby/items/" + m.ID + "/playbackinfo", "", bob_tok_).status, 200);
  std::string upper = m.ID;
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  // This works only if the ID holds a lower-case letter; otherwise upper equals m.ID and the
  // request succeeds like the one before.
  EXPECT_EQ(call("GET", "/emby/items/" + upper + "/playbackinfo", "", bob_tok_).status, 404);
  // Folding stays under /emby.
  EXPECT_EQ(call("GET", "/API/me", "", bob_tok_).status, 404);
}

TEST_F(EmbyClients, PublicSystemInfo) {
  auto a = call("GET", "/emby/System/Info/Public", "", "", {{"Host", "media.local:8080"}});
  ASSERT_EQ(a.status, 200);
  // LocalAddress repeats the Host header of the request, port included. Comparing the whole text
  // also fixes the key order.
  EXPECT_EQ(a.body, R"({"Id":"corvanta-srv","LocalAddress":"http://media.local:8080","ProductName":"Corvanta",)"
                    R"("ServerName":"Corvanta","Version":"10.10.0"})");
  auto full = call("GET", "/emby/System/Info", "", bob_tok_).json();
  EXPECT_EQ(full["Id"], a.json()["Id"]);
  EXPECT_EQ(full["Version"], "10.10.0");
}

TEST_F(EmbyClients, AuthenticateByName) {
  auto a = signIn("bob", kPassword);
  ASSERT_EQ(a.status, 200) << a.body;
  Json r = a.json();
  const std::string token = r["AccessToken"];
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(r["ServerId"], "corvanta-srv");
  EXPECT_EQ(r["User"]["Id"], bob_.ID);
  EXPECT_EQ(r["User"]["Name"], "bob");
  EXPECT_EQ(r["User"]["ServerId"], "corvanta-srv");
  EXPECT_EQ(r["User"]["HasPassword"], true);
  EXPECT_EQ(r["User"]["Policy"]["IsAdministrator"], false);
  EXPECT_EQ(r["SessionInfo"]["UserId"], bob_.ID);
  EXPECT_EQ(r["SessionInfo"]["DeviceId"], "dev-42");
  EXPECT_EQ(r["SessionInfo"]["Client"], "Emby Web");

  // The row is looked up by the hash of the token, so the client's copy is not what the lookup
  // compares.
  auto stored = repo_->EmbyDevice.FindByHash(Context::background(), repository::HashToken(token));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->ID, r["SessionInfo"]["Id"]);
  EXPECT_EQ((*stored)->Device, "Firefox");
  EXPECT_EQ((*stored)->AppVersion, "4.8.0");
  EXPECT_EQ(count("emby_devices"), 1);
  // Signing in here leaves one device row and no refresh token, unlike a session that can be
  // renewed.
  EXPECT_EQ(count("refresh_tokens"), 0);
  // This sign-in adds the second device row, which the count after the refusals relies on.
  EXPECT_EQ(signIn("root", kPassword).json()["User"]["Policy"]["IsAdministrator"], true);

  // A wrong password, an unknown name and an empty password must give the same answer, so that it
  // does not reveal which accounts exist.
  for (auto [user, pw] : {std::pair{"bob", "wrong-pass"}, {"nobody", kPassword}, {"bob", ""}}) {
    auto bad = signIn(user, pw);
    EXPECT_EQ(bad.status, 401) << user << " " << pw;
    EXPECT_EQ(bad.body, R"({"error":"invalid credentials"})");
  }
  EXPECT_EQ(count("emby_devices"), 2);
  EXPECT_EQ(call("POST", "/emby/Users/AuthenticateByName", "{}").status, 400);
  // Three ways to be malformed: a string that is not closed, a password that is an array, and a
  // trailing comma.
  for (const char* body : {R"({"Username":"bob","Pw":"leak-me-now)", R"({"Username":"bob","Pw":["leak-me-now"]})",
                           R"({"Username":"bob","Pw":"leak-me-now",})"}) {
    auto broken = call("POST", "/emby/Users/AuthenticateByName", body);
    EXPECT_EQ(broken.status, 400) << body;
    // An error message quoting the input where parsing stopped would send the password back.
    EXPECT_EQ(broken.body.find("leak-me"), std::string::npos) << broken.body;
  }

  // Neither passwords nor device tokens reach the log.
  for (const std::string& secret : {std::string(kPassword), std::string("wrong-pass"), std::string("leak-me"), token})
    EXPECT_EQ(log_->text().find(secret), std::string::npos) << secret;
}

TEST_F(EmbyClients, TokenFormsAndScope) {
  for (const char* form : kTokenForms) {
    // Each round needs a new token because the logout further down ends it.
    const std::string token = deviceToken();
    EXPECT_EQ(getWith(form, "/emby/Users", token).status, 200) << form;
    EXPECT_EQ(getWith(form, "/emby/Users/u/Items?Limit=1", token).status, 200) << form;
    EXPECT_EQ(getWith(form, "/emby/UserViews", token).status, 200) << form;
    // The play guard of the HLS routes takes the device token too (no such job: 404).
    EXPECT_EQ(getWith(form, "/emby/Videos/x/hls/seg_000.ts", token).status, 404) << form;
    EXPECT_EQ(getWith(form, "/api/me", token).status, 401) << form;
    EXPECT_EQ(call("GET", "/api/me", "", token).status, 401) << form;
    // Logout goes through X-Emby-Token whatever form is being tested, so the 401 that follows
    // shows that the token itself has ended, not one way of sending it.
    auto out = call("POST", "/emby/Sessions/Logout", "", "", {{"X-Emby-Token", token}});
    EXPECT_EQ(out.status, 204) << form;
    auto after = getWith(form, "/emby/Users", token);
    EXPECT_EQ(after.status, 401) << form;
    // The same request gave 404 before the logout. The change to 401 shows that the guard answers
    // before the job is looked up.
    EXPECT_EQ(getWith(form, "/emby/Videos/x/hls/seg_000.ts", token).status, 401) << form;
    EXPECT_EQ(after.body.find(token), std::string::npos) << form;
  }
  // Seven sign-ins and seven logouts leave nothing, so logging out deletes the row.
  EXPECT_EQ(count("emby_devices"), 0);
  EXPECT_EQ(getWith("X-Emby-Token", "/emby/Users", "not-a-token").status, 401);
  // An access token still opens the surface, and logging out with it ends nothing.
  EXPECT_EQ(call("POST", "/emby/Sessions/Logout", "", bob_tok_).status, 204);
  EXPECT_EQ(call("GET", "/emby/Users", "", bob_tok_).status, 200);
  EXPECT_EQ(log_->text().find(bob_tok_), std::string::npos);
}

TEST_F(EmbyClients, DeviceTokenLapsesAfter90DaysUnused) {
  const std::string used = deviceToken();
  const std::string idle = deviceToken();
  // Both tokens date from day 0. The request on day 89 renews the first one, and without it the
  // check on day 178 would fail.
  setClock(std::chrono::hours(89 * 24));
  EXPECT_EQ(getWith("X-Emby-Token", "/emby/Users", used).status, 200);
  setClock(std::chrono::hours(2 * 89 * 24));  // 89 days after the last use
  EXPECT_EQ(getWith("X-Emby-Token", "/emby/Users", used).status, 200);
  // This token was last used on day 0, so on day 178 it is far beyond 90 days.
  EXPECT_EQ(getWith("X-Emby-Token", "/emby/Users", idle).status, 401);
  setClock(std::chrono::hours(2 * 89 * 24 + 91 * 24));
  // The last accepted use was on day 178 and the clock now reads day 269, a gap of 91 days.
  EXPECT_EQ(getWith("X-Emby-Token", "/emby/Users", used).status, 401);
}

TEST_F(EmbyClients, DeviceTokenEndsWithItsAccount) {
  const std::string token = deviceToken();
  EXPECT_EQ(getWith("api_key", "/emby/Users", token).status, 200);
  // Deleting through the repository skips the logout route, so the refusal must follow from the
  // account being gone.
  ASSERT_TRUE(repo_->User.Delete(Context::background(), bob_.ID));
  EXPECT_EQ(getWith("api_key", "/emby/Users", token).status, 401);
}

TEST_F(EmbyClients, OneItemAndPostedPlaybackInfo) {
  auto m = addMedia("Film", "/lib/Film.mkv");
  auto item = call("GET", "/emby/Users/" + bob_.ID + "/Items/" + m.ID, "", bob_tok_);
  ASSERT_EQ(item.status, 200);
  // One record exists, so the first list entry is the same item, and both routes must describe it
  // identically.
  EXPECT_EQ(item.json(), call("GET", "/emby/Users/u/Items", "", bob_tok_).json()["Items"][0]);
  EXPECT_EQ(call("GET", "/emby/Users/u/Items/missing", "", bob_tok_).status, 404);
  auto posted = call("POST", "/emby/Items/" + m.ID + "/PlaybackInfo", R"({"DeviceProfile":{"MaxStreamingBitrate":1,"DirectPlayProfiles":[{"Container":"mkv","Type":"Video"}]}})",
                     bob_tok_);
  ASSERT_EQ(posted.status, 200);
  // The posted device profile, even with a bitrate limit of 1, leaves the answer the same as that
  // of a plain GET.
  EXPECT_EQ(posted.body, call("GET", "/emby/Items/" + m.ID + "/PlaybackInfo", "", bob_tok_).body);
  EXPECT_EQ(call("POST", "/emby/Items/missing/PlaybackInfo", "{}", bob_tok_).status, 404);
}

TEST_F(EmbyClients, VideoStreamWithRanges) {
  // Ten digits make each byte equal its own offset: bytes=2-4 includes both ends and gives "234".
  dir_.write("media/clip.mkv", "0123456789");
  auto m = addMedia("Clip", dir_.file("media/clip.mkv"));
  const std::string token = deviceToken();
  // Neither the extension nor its case selects the content: the .MP4 name returns the bytes of the
  // .mkv file.
  for (const char* file : {"stream", "stream.mkv", "Stream.MP4", "STREAM"}) {
    const std::string path = "/emby/videos/" + m.ID + "/" + file + "?Static=true&mediaSourceId=" + m.ID;
    auto whole = getWith("api_key", path, token);
    EXPECT_EQ(whole.status, 200) << file;
    EXPECT_EQ(whole.body, "0123456789") << file;
    // getWith cannot add a Range header, so the token is appended by hand, with & because the path
    // already has a query.
    auto part = call("GET", path + "&api_key=" + token, "", "", {{"Range", "bytes=2-4"}});
    EXPECT_EQ(part.status, 206) << file;
    EXPECT_EQ(part.body, "234") << file;
    EXPECT_EQ(part.header("Content-Range"), "bytes 2-4/10") << file;
    auto beyond = call("GET", path + "&api_key=" + token, "", "", {{"Range", "bytes=20-"}});
    EXPECT_EQ(beyond.status, 416) << file;
  }
  // A file name other than stream is refused, so the route does not serve the video under
  // arbitrary names.
  EXPECT_EQ(getWith("api_key", "/emby/Videos/" + m.ID + "/master.m3u8", token).status, 404);
  EXPECT_EQ(getWith("api_key", "/emby/Videos/missing/stream", token).status, 404);
  EXPECT_EQ(call("GET", "/emby/Videos/" + m.ID + "/stream").status, 401);
  EXPECT_EQ(call("GET", "/api/stream/" + m.ID + "?api_key=" + token).status, 401);
}

}  // namespace
}  // namespace corvanta::apitest
