// The event-stream routes on the real HTTP server in this process: a Beast WebSocket client and
// a raw event-stream reader connect over loopback, receive what is published, and are closed
// when the container stops the hubs. The routes are mounted without guards here; the guarded
// routes of the binary are covered by live_events_test.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "config/config.h"
#include "event_stream_client.h"
#include "handler/events.h"
#include "handler/route.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/log/logger.h"
#include "repository/container.h"
#include "service/container.h"
#include "service/sse_hub.h"
#include "service/ws_hub.h"
#include "support/eventually.h"
#include "support/server_process.h"
#include "unit/database_test_support.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using e2etest::EventStreamReader;
using e2etest::WebSocketClient;
using testing::eventually;

class EventStreamsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = testing::openSchema(dir);
    ASSERT_TRUE(db);
    repo = std::make_unique<repository::Container>(db);
    svc = service::Container::New(cfg, *log::nop(), *repo);
    auto api = router.group("/api");
    api.GET("/ws", {handler::route(handler::wsHandler, svc->WSHub)});
    api.GET("/events", {handler::route(handler::sseHandler, svc->SSEHub)});
    http::ServerOptions opts;
    opts.host = "127.0.0.1";
    opts.port = 0;
    server = std::make_unique<http::Server>(router, opts, *log::nop());
    ASSERT_TRUE(server->listen());
    serving = std::thread([this] { (void)server->serve(); });
  }
  void TearDown() override {
    svc->Close();
    if (server) (void)server->shutdown(5s);
    if (serving.joinable()) serving.join();
  }

  testing::TempDir dir;
  config::Config cfg;
  std::shared_ptr<database::Db> db;
  std::unique_ptr<repository::Container> repo;
  std::unique_ptr<service::Container> svc;
  http::Router router;
  std::unique_ptr<http::Server> server;
  std::thread serving;
};

TEST_F(EventStreamsServerTest, WebSocketClientsReceiveEveryEventUntilTheHubStops) {
  boost::beast::error_code ec;
  WebSocketClient first(server->port(), "/api/ws", ec);
  ASSERT_FALSE(ec) << ec.message();
  WebSocketClient second(server->port(), "/api/ws", ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(eventually([&] { return svc->WSHub.subscriberCount() == 2; }));

  // What a client sends is read and thrown away.
  ASSERT_FALSE(first.sendText("subscribe me to everything"));
  svc->WSHub.Publish("scan", service::topic::scanFinished("lib-1", 3, 2, 1));
  svc->WSHub.Publish("scheduler", service::topic::schedulerRun("recycle_purge", false, "db <locked>"));
  for (auto* client : {&first, &second}) {
    EXPECT_EQ(client->read(ec),
              R"({"topic":"scan","payload":{"added":2,"finished":true,"library_id":"lib-1","probed":1,"visited":3}})");
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(client->read(ec),
              R"({"topic":"scheduler","payload":{"error":"db \u003clocked\u003e","name":"recycle_purge","ok":false}})");
    EXPECT_FALSE(ec) << ec.message();
  }

  // Stopping the hub closes every connection from the server side.
  svc->Close();
  first.read(ec);
  EXPECT_TRUE(ec) << "first connection still open";
  EXPECT_NE(ec, boost::asio::error::timed_out);
  second.read(ec);
  EXPECT_TRUE(ec) << "second connection still open";
  EXPECT_TRUE(eventually([&] { return svc->WSHub.subscriberCount() == 0; }));
}

TEST_F(EventStreamsServerTest, ClientThatLeavesIsUnsubscribed) {
  {
    boost::beast::error_code ec;
    WebSocketClient gone(server->port(), "/api/ws", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(eventually([&] { return svc->WSHub.subscriberCount() == 1; }));
  }  // the socket closes without a close frame
  // The handler notices at its next write.
  EXPECT_TRUE(eventually([&] {
    svc->WSHub.Publish("scan", service::topic::scanFinished("lib-1", 0, 0, 0));
    return svc->WSHub.subscriberCount() == 0;
  }));
}

TEST_F(EventStreamsServerTest, HandshakeWithoutUpgradeHeadersIsRefused) {
  auto r = testing::httpRequest(server->port(), "GET", "/api/ws");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(svc->WSHub.subscriberCount(), 0u);
}

TEST_F(EventStreamsServerTest, EventStreamOpensWithConnectedAndEndsWhenTheHubStops) {
  EventStreamReader sse(server->port(), "/api/events");
  ASSERT_TRUE(sse.readUntil("event:connected\ndata:{\"status\":\"ok\"}\n\n")) << sse.received();
  const std::string& got = sse.received();
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  for (const char* h : {"Content-Type: text/event-stream\r\n", "Cache-Control: no-cache\r\n",
                        "Connection: keep-alive\r\n", "X-Accel-Buffering: no\r\n"})
    EXPECT_NE(got.find(h), std::string::npos) << h << " in " << got;

  svc->SSEHub.Stop();
  EXPECT_TRUE(sse.closedWithin(10s)) << sse.received();
}

}  // namespace
}  // namespace corvanta
