// The real binary with its outside services moved to loopback through CORVANTA_ENDPOINTS_*:
// a scan of an anime library is followed by enrichment from the Bangumi stand-in and, for what
// Bangumi does not know, from the TMDb stand-in (its key from the configuration file); an image
// of an allowed host comes through /api/img and one of another host does not.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "platform/client/url.h"
#include "support/fake_metadata.h"
#include "support/media_test_env.h"
#include "support/server_process.h"

namespace corvanta::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class MetadataE2E : public ::testing::Test {
 protected:
  void start(std::map<std::string, std::string> env) {
    env["ADMIN_INITIAL_PASSWORD"] = "metadata-e2e-password";
    env["CORVANTA_APP_WEB_DIR"] = "";
    env["CORVANTA_ENDPOINTS_TMDB_API"] = fake_.base() + "/3";
    env["CORVANTA_ENDPOINTS_BANGUMI_API"] = fake_.base();
    env["CORVANTA_ENDPOINTS_THETVDB_API"] = fake_.base();
    env["CORVANTA_ENDPOINTS_FANART_API"] = fake_.base();
    env["CORVANTA_ENDPOINTS_HOME_PAGE"] = "https://home.example/corvanta";
    env["CORVANTA_ENDPOINTS_IMAGE_HOSTS"] = "image.tmdb.org,127.0.0.1:" + std::to_string(images_.port());
    srv_ = std::make_unique<ServerProcess>(dir_.path().string(), env);
    ASSERT_TRUE(srv_->waitListening()) << srv_->stderrText();
    auto login = call("POST", "/api/auth/login", R"({"username":"admin","password":"metadata-e2e-password"})");
    ASSERT_EQ(login.status, 200) << login.body;
    token_ = Json::parse(login.body)["tokens"]["access_token"];
  }
  HttpReply call(const std::string& method, const std::string& target, const std::string& body = {}) {
    std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
    if (!token_.empty()) headers["Authorization"] = "Bearer " + token_;
    return httpRequest(srv_->port(), method, target, headers, body, 30s);
  }
  Json media(const std::string& id) { return Json::parse(call("GET", "/api/media/" + id).body, nullptr, false); }

  FakeMetadata fake_;
  FakeHttpService images_{[](http::Ctx& c) { c.data(200, "image/jpeg", "\xFF\xD8\xFF jpeg bytes"); }};
  TempDir dir_;
  std::unique_ptr<ServerProcess> srv_;
  std::string token_;
};

TEST_F(MetadataE2E, ScanEnrichesThroughTheConfiguredEndpoints) {
  fake_.bangumiSubject("bebop", {{"id", 253}, {"name_cn", "星际牛仔"}, {"air_date", "1998-04-03"}});
  fake_.tmdbMovie("heat", {{"id", 949}, {"title", "Heat"}});
  const fs::path folder = dir_.path() / "media" / "Anime";
  writeFile(folder / "Bebop EP01.mkv", "not really a video");
  writeFile(folder / "Heat.1995.mkv", "not really a video");
  // Provider keys are read only where the file names them.
  writeFile(dir_.path() / "config.yaml", "secrets:\n  tmdb_api_key: e2e-tmdb-key\n");
  ASSERT_NO_FATAL_FAILURE(start({}));

  auto lib = call("POST", "/api/libraries", Json{{"name", "Anime"}, {"path", folder.string()}, {"type", "anime"}}.dump());
  ASSERT_EQ(lib.status, 200) << lib.body;
  const std::string libID = Json::parse(lib.body)["id"];
  ASSERT_EQ(call("POST", "/api/libraries/" + libID + "/scan").status, 200);
  Json items = Json::parse(call("GET", "/api/libraries/" + libID + "/media").body)["items"];
  ASSERT_EQ(items.size(), 2u);

  // Both records settle in the background: Bebop from Bangumi, Heat from TMDb after Bangumi.
  std::map<std::string, std::string> titles;
  for (int i = 0; i < 100; ++i) {
    titles.clear();
    for (auto& m : items) {
      Json got = media(m["id"]);
      if (got["scrape_status"] == "matched") titles[got["path"]] = got["title"];
    }
    if (titles.size() == 2) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(titles[(folder / "Bebop EP01.mkv").string()], "星际牛仔");
  EXPECT_EQ(titles[(folder / "Heat.1995.mkv").string()], "Heat");
  auto searches = fake_.requests("/search/subject/");
  ASSERT_FALSE(searches.empty());
  EXPECT_EQ(searches[0].header("User-Agent"), "Corvanta/0.1 (https://home.example/corvanta)");
  EXPECT_EQ(srv_->stderrText().find("e2e-tmdb-key"), std::string::npos);

  const std::string image = images_.baseUrl() + "/poster.jpg";
  auto proxied = call("GET", "/api/img?url=" + client::queryEscape(image));
  EXPECT_EQ(proxied.status, 200);
  EXPECT_EQ(proxied.body, "\xFF\xD8\xFF jpeg bytes");
  auto refused = call("GET", "/api/img?url=" + client::queryEscape("http://127.0.0.1:9/poster.jpg"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"host not allowed"})");
  EXPECT_EQ(srv_->stop(), 0);
}

}  // namespace
}  // namespace corvanta::testing
