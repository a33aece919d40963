// A whole session with every log level captured: no password, token, digest, hash, key or
// credential value may appear in any entry, the request log included (it records the path
// without the query, where players carry their token).
#include "api/api_fixture.h"
#include "platform/crypto/hash.h"
#include "repository/refresh_token_repository.h"
#include "repository/container.h"

namespace corvanta::apitest {
namespace {

class SecretsInLogs : public ApiTest {};

TEST_F(SecretsInLogs, NoneAppearInAnyEntry) {
  const std::string password = "correct-horse-battery";
  const std::string credential = "qb-secret-password-42";
  std::vector<std::string> secrets = {password, credential, kSecret, crypto::sha256Hex(kSecret)};

  auto reg = callJSON("POST", "/api/auth/register", Json{{"username", "alice"}, {"password", password}});
  ASSERT_EQ(reg.status, 200);
  auto login = callJSON("POST", "/api/auth/login", Json{{"username", "alice"}, {"password", password}});
  ASSERT_EQ(login.status, 200);
  const std::string access = login.json()["tokens"]["access_token"];
  const std::string refresh = login.json()["tokens"]["refresh_token"];
  secrets.insert(secrets.end(), {access, refresh, repository::HashToken(refresh), reg.json()["tokens"]["access_token"],
                                 reg.json()["tokens"]["refresh_token"]});
  auto user = *repo_->User.FindByUsername(Context::background(), "alice");
  secrets.push_back(user->PasswordHash);

  // Failures that log: wrong password, reused and unknown refresh tokens, a bad access token.
  callJSON("POST", "/api/auth/login", Json{{"username", "alice"}, {"password", password + "x"}});
  auto rotated = callJSON("POST", "/api/auth/refresh", Json{{"refresh_token", refresh}});
  ASSERT_EQ(rotated.status, 200);
  secrets.push_back(rotated.json()["data"]["token"]);
  secrets.push_back(rotated.json()["data"]["refresh_token"]);
  EXPECT_EQ(callJSON("POST", "/api/auth/refresh", Json{{"refresh_token", refresh}}).status, 401);
  callJSON("POST", "/api/auth/refresh", Json{{"refresh_token", std::string(64, 'f')}});
  call("GET", "/api/me", "", access + "tampered");
  EXPECT_EQ(call("GET", "/api/me?token=" + access, "", "").status, 200);

  // The first account is the administrator: store a credential setting and list it.
  ASSERT_EQ(callJSON("PUT", "/api/admin/settings", Json{{"key", "qbittorrent.password"}, {"value", credential}}, access)
                .status,
            204);
  secrets.push_back(*repo_->Setting.Get(Context::background(), "qbittorrent.password"));
  ASSERT_EQ(call("GET", "/api/admin/settings", "", access).status, 200);
  // An Emby client: sign-in (wrong password first), the device token in header and query
  // forms, a transcoding address with its playback token, logout, then the dead token.
  const http::Headers client{{"Authorization", R"(MediaBrowser Client="c", Device="d", DeviceId="i", Version="1")"}};
  call("POST", "/emby/Users/AuthenticateByName", Json{{"Username", "alice"}, {"Pw", password + "y"}}.dump(), "", client);
  auto emby = call("POST", "/emby/Users/AuthenticateByName", Json{{"Username", "alice"}, {"Pw", password}}.dump(), "",
                   client);
  ASSERT_EQ(emby.status, 200);
  const std::string device = emby.json()["AccessToken"];
  secrets.insert(secrets.end(), {device, repository::HashToken(device)});
  model::Media clip;
  clip.Title = "clip";
  clip.Path = "/nowhere/clip.avi";
  ASSERT_TRUE(repo_->Media.Upsert(Context::background(), clip));
  auto info = call("POST", "/emby/Items/" + clip.ID + "/PlaybackInfo?api_key=" + device,
                   R"({"DeviceProfile":{"DirectPlayProfiles":[]}})");
  ASSERT_EQ(info.status, 200);
  const std::string transcoding = info.json()["MediaSources"][0]["TranscodingUrl"];
  secrets.push_back(transcoding.substr(transcoding.find("token=") + 6));
  call("GET", "/emby/Videos/" + clip.ID + "/hls/seg_000.ts?api_key=" + device);
  call("GET", "/emby/Users", "", "", {{"X-Emby-Token", device}});
  EXPECT_EQ(call("POST", "/emby/Sessions/Logout?api_key=" + device).status, 204);
  EXPECT_EQ(call("GET", "/emby/Users?ApiKey=" + device).status, 401);
  call("POST", "/api/me/logout", "", access);

  const std::string text = log_->text();
  ASSERT_FALSE(log_->named("http").empty());
  EXPECT_TRUE(log_->has("token refresh failed"));
  for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << "leaked: " << s.substr(0, 12) << "...";
  for (const auto& e : log_->named("http"))
    for (const char* key : {"token=", "api_key=", "ApiKey="}) EXPECT_EQ(e.line().find(key), std::string::npos) << e.line();
}

}  // namespace
}  // namespace corvanta::apitest
