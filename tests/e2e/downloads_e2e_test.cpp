// The real binary with a real qbittorrent-nox: the download queue configured through the
// settings routes, a magnet added and listed (also in the task overview), a registered client
// tested; after a restart, Boot has read the settings and loaded the registered client; a stop
// ends every loop at once; no password reaches the log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/peer_process.h"
#include "support/server_process.h"

using namespace corvanta::testing;
using Json = nlohmann::json;

namespace {

const std::string kAdminPassword = "e2e-initial-password";
// The dn part gives the torrent its display name, which the list must show as e2e-item although no
// metadata has been fetched.
const std::string kMagnet = "magnet:?xt=urn:btih:3123456789abcdef0123456789abcdef01234567&dn=e2e-item";

// A signed-in client for one server process. The constructor sends its login while the token is
// still empty, so that request has no Authorization header; later ones carry the token.
class Api {
 public:
  explicit Api(int port) : port_(port) {
    auto login = send("POST", "/api/auth/login", Json{{"username", "admin"}, {"password", kAdminPassword}});
    // A failed login leaves no string here, so the conversion throws and ends the test instead of
    // going on without a token.
    token_ = Json::parse(login.body, nullptr, false)["tokens"]["access_token"].get<std::string>();
  }
  // A null body means none at all: neither content nor a Content-Type header is sent.
  HttpReply send(const std::string& method, const std::string& target, const Json& body = nullptr) {
    std::map<std::string, std::string> headers;
    if (!token_.empty()) headers["Authorization"] = "Bearer " + token_;
    if (!body.is_null()) headers["Content-Type"] = "application/json";
    return httpRequest(port_, method, target, headers, body.is_null() ? "" : body.dump());
  }
  // The status is dropped here, so callers can judge only by the content of the reply.
  Json json(const std::string& method, const std::string& target, const Json& body = nullptr) {
    return Json::parse(send(method, target, body).body, nullptr, false);
  }

 private:
  int port_;
  std::string token_;
};

TEST(DownloadsE2E, QueueAndRegistryAcrossARestart) {
  std::string why;
  // Started before both servers and destroyed after them, the peer keeps its torrent across the
  // restart. If it cannot start, the reason in why becomes the skip message.
  auto qbt = PeerProcess::start(PeerProcess::Kind::QBittorrent, kPeerUser, kPeerPassword, why);
  if (!qbt) GTEST_SKIP() << why;
  TempDir dir;
  const std::map<std::string, std::string> env = {{"ADMIN_INITIAL_PASSWORD", kAdminPassword},
                                                  {"CORVANTA_APP_WEB_DIR", ""}};
  std::string clientID;
  {
    ServerProcess srv(dir.path(), env);
    ASSERT_TRUE(srv.waitListening()) << srv.stderrText();
    Api api(srv.port());
    for (const auto& [key, value] : std::map<std::string, std::string>{{"qbittorrent.url", qbt->baseUrl()},
                                                                       {"qbittorrent.username", kPeerUser},
                                                                       {"qbittorrent.password", kPeerPassword}})
      ASSERT_EQ(api.send("PUT", "/api/admin/settings", {{"key", key}, {"value", value}}).status, 204);
    // The three settings are stored one by one, and the reload then makes the running server use
    // them together.
    ASSERT_EQ(api.send("POST", "/api/downloads/reload").status, 204);
    auto added = api.send("POST", "/api/downloads", {{"url", kMagnet}});
    ASSERT_EQ(added.status, 200) << added.body;
    auto list = api.json("GET", "/api/downloads");
    // The size is asserted, not just expected, because the next line indexes the first element.
    ASSERT_EQ(list["torrents"].size(), 1u) << list.dump();
    EXPECT_EQ(list["torrents"][0]["name"], "e2e-item");
    EXPECT_EQ(api.json("GET", "/api/tasks")["torrents"].size(), 1u);

    auto client = api.json("POST", "/api/download-clients",
                           {{"name", "qbt"},
                            {"type", "qbittorrent"},
                            {"host", qbt->baseUrl()},
                            {"username", kPeerUser},
                            {"password", kPeerPassword}});
    clientID = client["data"]["id"];
    auto tested = api.json("POST", "/api/download-clients/" + clientID + "/test");
    EXPECT_EQ(tested["message"], "连接成功") << tested.dump();
    // The first server must have exited before the second one opens the same directory.
    EXPECT_EQ(srv.stop(SIGTERM), 0);
    EXPECT_EQ(srv.stderrText().find(kPeerPassword), std::string::npos);
  }
  ServerProcess srv(dir.path(), env);
  ASSERT_TRUE(srv.waitListening()) << srv.stderrText();
  // The message is waited for, since the registered client may be loaded after the server starts
  // listening.
  EXPECT_TRUE(srv.waitForLog("download client initialized")) << srv.stderrText();
  EXPECT_NE(srv.stderrText().find(clientID), std::string::npos);
  // This is a new process on a new port, so the test signs in again.
  Api api(srv.port());
  // Boot read the settings: the queue answers without a reload.
  EXPECT_EQ(api.json("GET", "/api/downloads")["torrents"].size(), 1u);
  // The clock starts before the signal, so the five seconds cover the whole shutdown up to the
  // process's exit.
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(srv.stop(SIGTERM), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
  EXPECT_EQ(srv.stderrText().find(kPeerPassword), std::string::npos);
}

}  // namespace
