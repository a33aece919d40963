// The two push streams of the real binary: a WebSocket client (Beast) and an event-stream
// reader, signed in as the seeded administrator, get what the server sends; the guard refuses
// them without a token; a stop of the server closes the WebSocket and the process ends.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "event_stream_client.h"
#include "support/server_process.h"

namespace corvanta {
namespace {

using namespace testing;
using e2etest::EventStreamReader;
using e2etest::WebSocketClient;
using Json = nlohmann::json;

constexpr const char* kAdminPassword = "e2e-admin-pass-42";

std::string login(int port) {
  auto r = httpRequest(port, "POST", "/api/auth/login", {{"Content-Type", "application/json"}},
                       Json{{"username", "admin"}, {"password", kAdminPassword}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
  auto j = Json::parse(r.body, nullptr, false);
  return j.is_object() && j.contains("tokens") ? j["tokens"].value("access_token", "") : "";
}

class LiveEventsTest : public ::testing::Test {
 protected:
  TempDir dir;
  ServerProcess srv{dir.path().string(), {{"ADMIN_INITIAL_PASSWORD", kAdminPassword}, {"CORVANTA_APP_WEB_DIR", ""}}};
};

TEST_F(LiveEventsTest, WebSocketAndEventStreamFollowTheServer) {
  ASSERT_TRUE(srv.waitListening()) << srv.stderrText();
  const std::string token = login(srv.port());
  ASSERT_FALSE(token.empty());

  // Without a token the guard answers before any upgrade or stream.
  const std::map<std::string, std::string> upgrade = {{"Connection", "Upgrade"},
                                                      {"Upgrade", "websocket"},
                                                      {"Sec-WebSocket-Version", "13"},
                                                      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  for (const char* path : {"/api/ws", "/api/events"}) {
    auto r = httpRequest(srv.port(), "GET", path, upgrade);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(r.body, R"({"code":40101,"message":"missing token"})") << path;
  }

  boost::beast::error_code ec;
  WebSocketClient ws(srv.port(), "/api/ws?token=" + token, ec);
  ASSERT_FALSE(ec) << ec.message();

  // Whatever the client sends is discarded.
  ASSERT_FALSE(ws.sendText("hello"));

  // The connection subscribes just after the handshake; until the first event arrives, runs
  // are started again and again so that one of them is announced to it.
  const std::map<std::string, std::string> bearer = {{"Authorization", "Bearer " + token}};
  auto runJob = [&](const std::string& job) {
    return httpRequest(srv.port(), "POST", "/api/admin/scheduler/" + job + "/run", bearer).status;
  };
  auto announced = [](const std::string& job) {
    return R"({"topic":"scheduler","payload":{"error":"","name":")" + job + R"(","ok":true}})";
  };
  std::atomic<bool> subscribed{false};
  std::thread trigger([&] {
    while (!subscribed) {
      EXPECT_EQ(runJob("transcode_cleanup"), 204);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const std::string first = ws.read(ec);
  subscribed = true;
  trigger.join();
  ASSERT_FALSE(ec) << ec.message() << srv.stderrText();
  EXPECT_EQ(first, announced("transcode_cleanup"));

  // From now on every run is announced; announcements of the runs above may still come first.
  ASSERT_EQ(runJob("recycle_purge"), 204);
  std::string msg;
  for (int i = 0; i < 100; ++i) {
    msg = ws.read(ec);
    if (ec || msg != announced("transcode_cleanup")) break;
  }
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(msg, announced("recycle_purge"));

  {
    // An open event stream holds up the HTTP server's graceful stop (up to its 15-second
    // limit), an upgraded connection does not; this client leaves before the stop.
    EventStreamReader sse(srv.port(), "/api/events", "Authorization: Bearer " + token + "\r\n");
    ASSERT_TRUE(sse.readUntil("event:connected\ndata:{\"status\":\"ok\"}\n\n")) << sse.received();
    EXPECT_EQ(sse.received().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << sse.received();
    EXPECT_NE(sse.received().find("Content-Type: text/event-stream\r\n"), std::string::npos) << sse.received();
  }

  // The stop closes the WebSocket and the process ends cleanly.
  EXPECT_EQ(srv.stop(SIGTERM), 0) << srv.stderrText();
  const std::string after = ws.read(ec);
  EXPECT_TRUE(ec) << "still open; received " << after;
  EXPECT_NE(ec, boost::asio::error::timed_out);
}

// Every open stream holds a request worker; the server must still answer other requests
// while as many streams are open as it keeps workers (two). Disabled until the worker pool's
// supervisor re-arms its wake-up flag each time it sleeps: when a worker takes the task that
// woke it, it sleeps again with the flag cleared and no later task wakes it.
TEST_F(LiveEventsTest, AnswersWhileTwoStreamsAreOpen) {
  ASSERT_TRUE(srv.waitListening()) << srv.stderrText();
  const std::string token = login(srv.port());
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  EventStreamReader first(srv.port(), "/api/events", auth);
  ASSERT_TRUE(first.readUntil("event:connected"));
  // Long enough for the pool to settle with both workers taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EventStreamReader second(srv.port(), "/api/events", auth);
  ASSERT_TRUE(second.readUntil("event:connected"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(httpRequest(srv.port(), "GET", "/api/health", {}, {}, std::chrono::seconds(5)).status, 200);
}

}  // namespace
}  // namespace corvanta
