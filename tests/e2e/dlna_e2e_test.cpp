// Casting with the real binary and a real renderer (gmediarender) inside a private network
// namespace of this test process: a veth pair carries the SSDP search, so the search, the
// description, both SOAP actions and the renderer fetching the media all happen for real and
// no datagram can leave the namespace. Skips (with the reason) where the namespace cannot be
// made or the renderer is not installed.
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/client/http_client.h"
#include "support/fake_http_service.h"
#include "support/server_process.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace corvanta;
using corvanta::testing::FakeHttpService;
using corvanta::testing::HttpReply;
using corvanta::testing::ServerProcess;
using corvanta::testing::TempDir;
using Json = nlohmann::json;

constexpr const char* kRenderer = "/usr/bin/gmediarender";
constexpr const char* kUUID = "1f0e5a4c-0000-4000-8000-00000000c0de";
constexpr const char* kLocation = "http://10.254.0.1:49494/description.xml";
constexpr const char* kControl = "http://10.254.0.1:49494/upnp/control/rendertransport1";

// gmediarender started directly (so this process owns its PID), stopped by PID.
class Renderer {
 public:
  explicit Renderer(const std::string& logFile) {
    std::string shell = "exec " + std::string(kRenderer) + " -I cvta -p 49494 -u " + kUUID +
                        " -f 'Corvanta Test Renderer' --gstout-audiopipe='fakesink sync=true'"
                        " --gstout-videopipe='fakesink sync=true' --logfile=stdout < /dev/null > '" +
                        logFile + "' 2>&1";
    const char* argv[] = {"/bin/sh", "-c", shell.c_str(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~Renderer() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 250 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  // Until the description answers 200 (the renderer retries a taken port, so it may never).
  bool ready() const {
    client::HttpClient http;
    client::Request req;
    req.url = kLocation;
    req.timeout = 1s;
    for (int i = 0; i < 250 && pid_ > 0; ++i) {
      auto r = http.Do(Context::background(), req);
      if (r && r->status == 200) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

class DlnaE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "casting tests need root for a private network namespace";
    if (::access(kRenderer, X_OK) != 0) GTEST_SKIP() << "gmediarender is not installed (scripts/install-deps.sh)";
    if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot create a private network namespace";
    const std::string setup = std::string(". '") + CORVANTA_SOURCE_DIR + "/tests/peers/dlna_lib.sh' && setup_dlna_netns";
    const char* argv[] = {"/bin/bash", "-c", setup.c_str(), nullptr};
    pid_t pid;
    int status = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/bash", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_EQ(status, 0) << "namespace set-up failed";

    renderer_ = std::make_unique<Renderer>(dir_.file("renderer.log"));
    ASSERT_TRUE(renderer_->ready()) << "renderer did not come up";
    server_ = std::make_unique<ServerProcess>(
        dir_.path(), std::map<std::string, std::string>{{"ADMIN_INITIAL_PASSWORD", "dlna-e2e-password"},
                                                        {"CORVANTA_APP_WEB_DIR", ""}});
    ASSERT_TRUE(server_->waitListening()) << server_->stderrText();
    auto login = corvanta::testing::httpRequest(server_->port(), "POST", "/api/auth/login",
                                      {{"Content-Type", "application/json"}},
                                      R"({"username":"admin","password":"dlna-e2e-password"})");
    ASSERT_EQ(login.status, 200) << login.body;
    token_ = Json::parse(login.body)["tokens"]["access_token"];
  }

  HttpReply call(const std::string& method, const std::string& target, const std::string& body = {}) {
    return corvanta::testing::httpRequest(server_->port(), method, target,
                                {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}}, body,
                                20s);
  }
  HttpReply cast(const std::string& controlURL, const std::string& mediaURL) {
    return call("POST", "/api/dlna/cast", Json{{"control_url", controlURL}, {"media_url", mediaURL}}.dump());
  }

  TempDir dir_;
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<ServerProcess> server_;
  std::string token_;
};

TEST_F(DlnaE2E, DiscoversCastsAndReportsRefusals) {
  auto found = call("GET", "/api/dlna/devices?force=true");
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.body, std::string(R"({"devices":[{"udn":"uuid:)") + kUUID +
                            R"(","friendly_name":"Corvanta Test Renderer","manufacturer":"Ivo Clarysse, Henner Zeller",)"
                            R"("model_name":"gmediarender","location":")" + kLocation + R"(","control_url":")" +
                            kControl + R"(","ip_address":"10.254.0.1"}]})");

  // A wrong control path: SetAVTransportURI fails and Play is never sent.
  auto wrong = cast("http://10.254.0.1:49494/upnp/control/nothing", "http://127.0.0.1:1/a.wav");
  EXPECT_EQ(wrong.status, 500);
  EXPECT_EQ(Json::parse(wrong.body)["error"],
            "dlna SetAVTransportURI: 404: <html><body><h1>404 Not Found</h1></body></html>");

  // The renderer fetches the media itself, with the "&" that went out as "&amp;".
  FakeHttpService media([](http::Ctx& c) { c.data(200, "audio/wav", std::string(44, '\0')); });
  auto played = cast(kControl, media.baseUrl() + "/tone.wav?x=1&y=2");
  EXPECT_EQ(played.status, 204) << played.body;
  bool fetched = false;
  for (int i = 0; i < 250 && !fetched; ++i) {
    for (const auto& r : media.requests()) fetched = fetched || r.target == "/tone.wav?x=1&y=2";
    if (!fetched) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(fetched) << "the renderer never asked for the media";

  // A media URL the renderer cannot play: Play is refused with its SOAP fault, trimmed. A
  // renderer that is already playing accepts any Play, so this one starts afresh.
  renderer_.reset();
  renderer_ = std::make_unique<Renderer>(dir_.file("renderer-2.log"));
  ASSERT_TRUE(renderer_->ready());
  auto bad = cast(kControl, "not a url");
  EXPECT_EQ(bad.status, 500);
  const std::string text = Json::parse(bad.body)["error"];
  EXPECT_EQ(text.rfind("dlna Play: 500: <s:Envelope", 0), 0u) << text;
  EXPECT_NE(text.find("<errorDescription>Playing failed</errorDescription>"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '>');

  // The server itself is no renderer.
  auto self = cast("http://127.0.0.1:" + std::to_string(server_->port()) + "/api/health", "http://x/a");
  EXPECT_EQ(self.status, 400);
  EXPECT_EQ(self.body, R"({"error":"unknown renderer"})");

  // A stopped renderer is gone from a forced search.
  renderer_->stop();
  auto after = call("GET", "/api/dlna/devices?force=true");
  ASSERT_EQ(after.status, 200);
  EXPECT_EQ(Json::parse(after.body)["devices"].size(), 0u);
  EXPECT_EQ(server_->stop(SIGTERM), 0);
}

}  // namespace
