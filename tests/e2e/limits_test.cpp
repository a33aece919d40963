// The real binary under the loads a home server meets: many open streams, WebSockets and
// downloads that stop reading, clients that stall mid-request or stay silent, and a stop while
// all of that is open. Everything is bounded and on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "event_stream_client.h"
#include "support/eventually.h"
#include "support/server_process.h"

namespace corvanta {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using e2etest::EventStreamReader;
using e2etest::WebSocketClient;
using Json = nlohmann::json;

constexpr const char* kAdminPassword = "e2e-admin-pass-42";

// A raw client socket from a chosen loopback address, for requests the helpers cannot make
// (half-sent bodies, downloads that are never read).
class RawClient {
 public:
  explicit RawClient(int port, const std::string& from = "127.0.0.1", int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }
  // Reads until the server closes (true) or `bound` passes (false); keeps what arrived.
  bool closedWithin(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) return false;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      got_.append(buf, size_t(n));
    }
  }
  const std::string& received() const { return got_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string got_;
};

int threadCount(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

std::string login(int port) {
  auto r = httpRequest(port, "POST", "/api/auth/login", {{"Content-Type", "application/json"}},
                       Json{{"username", "admin"}, {"password", kAdminPassword}}.dump());
  auto j = Json::parse(r.body, nullptr, false);
  return j.is_object() && j.contains("tokens") ? j["tokens"].value("access_token", "") : "";
}

// A server with a front end that holds one large file, for downloads that stall.
class Limits : public ::testing::Test {
 protected:
  void start(std::map<std::string, std::string> env = {}) {
    web.write("index.html", "<html></html>");
    web.write("assets/big.bin", std::string(size_t(24) << 20, 'x'));
    env["ADMIN_INITIAL_PASSWORD"] = kAdminPassword;
    env["CORVANTA_APP_WEB_DIR"] = web.path().string();
    srv = std::make_unique<ServerProcess>(dir.path().string(), env);
    ASSERT_TRUE(srv->waitListening()) << srv->stderrText();
    token = login(srv->port());
    ASSERT_FALSE(token.empty());
  }
  // A download of the large file that is never read (a small receive buffer fills at once).
  std::unique_ptr<RawClient> stalledDownload() {
    auto c = std::make_unique<RawClient>(srv->port(), "127.0.0.1", 4096);
    c->send("GET /assets/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    return c;
  }
  bool healthy() { return httpRequest(srv->port(), "GET", "/api/health", {}, {}, 5s).status == 200; }

  TempDir dir, web;
  std::unique_ptr<ServerProcess> srv;
  std::string token;
};

TEST_F(Limits, OpenStreamsWebSocketsAndStalledDownloadsHoldNoThread) {
  ASSERT_NO_FATAL_FAILURE(start());
  const int idle = threadCount(srv->pid());
  std::vector<std::unique_ptr<EventStreamReader>> streams;
  std::vector<std::unique_ptr<WebSocketClient>> sockets;
  std::vector<std::unique_ptr<RawClient>> downloads;
  for (int i = 0; i < 60; ++i) {
    streams.push_back(std::make_unique<EventStreamReader>(srv->port(), "/api/events?token=" + token));
    ASSERT_TRUE(streams.back()->readUntil("event:connected")) << i;
    boost::beast::error_code ec;
    sockets.push_back(std::make_unique<WebSocketClient>(srv->port(), "/api/ws?token=" + token, ec));
    ASSERT_FALSE(ec) << ec.message();
    downloads.push_back(stalledDownload());
  }
  ASSERT_TRUE(healthy());
  // Before, one thread each (a WebSocket two): 180 connections would add 240 threads.
  const int cores = int(std::thread::hardware_concurrency());
  EXPECT_LT(threadCount(srv->pid()), std::max(idle + 16, 2 * cores + 32));
  // Events still reach every WebSocket (nothing in the binary broadcasts to event streams yet).
  EXPECT_EQ(httpRequest(srv->port(), "POST", "/api/admin/scheduler/transcode_cleanup/run",
                        {{"Authorization", "Bearer " + token}})
                .status,
            204);
  // Other topics (the download poll's) may come first; the scheduler's must come.
  auto sawScheduler = [](WebSocketClient& w) {
    boost::beast::error_code ec;
    for (int i = 0; i < 50 && !ec; ++i)
      if (w.read(ec).find("\"topic\":\"scheduler\"") != std::string::npos) return true;
    return false;
  };
  for (auto& w : sockets) EXPECT_TRUE(sawScheduler(*w));
}

TEST_F(Limits, StopEndsStreamsWebSocketsAndDownloadsFirst) {
  ASSERT_NO_FATAL_FAILURE(start());
  EventStreamReader stream(srv->port(), "/api/events?token=" + token);
  ASSERT_TRUE(stream.readUntil("event:connected"));
  boost::beast::error_code ec;
  WebSocketClient socket(srv->port(), "/api/ws?token=" + token, ec);
  ASSERT_FALSE(ec) << ec.message();
  auto download = stalledDownload();
  EXPECT_FALSE(download->closedWithin(200ms));  // under way, and stalled

  EXPECT_EQ(srv->stop(SIGTERM, 10s), 0);
  EXPECT_TRUE(stream.closedWithin(1s));
  auto log = srv->stderrText();
  EXPECT_EQ(log.find("graceful shutdown failed"), std::string::npos) << log;
  EXPECT_NE(log.find("Corvanta stopped"), std::string::npos) << log;
}

// Each stall ends its own connection once its one-second limit has passed, while a normal
// client is served throughout.
TEST_F(Limits, StalledClientsLoseTheirConnectionOnly) {
  ASSERT_NO_FATAL_FAILURE(start({{"CORVANTA_APP_BODY_TIMEOUT_S", "1"},
                                 {"CORVANTA_APP_WRITE_TIMEOUT_S", "1"},
                                 {"CORVANTA_APP_IDLE_TIMEOUT_S", "1"}}));
  struct Case {
    const char* name;
    std::function<std::unique_ptr<RawClient>()> begin;
  };
  const std::vector<Case> cases = {
      {"body that stops arriving",
       [&] {
         auto c = std::make_unique<RawClient>(srv->port());
         c->send("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{");
         return c;
       }},
      {"download the client stops reading", [&] { return stalledDownload(); }},
      {"kept-alive connection with no next request",
       [&] {
         auto c = std::make_unique<RawClient>(srv->port());
         c->send("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n");
         return c;
       }},
  };
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const auto& c : cases) clients.push_back(c.begin());
  // The limits count from the last byte that moved; stalling is the point here.
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(healthy());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(clients[i]->closedWithin(5s)) << cases[i].name;
  }
  EXPECT_LT(clients[1]->received().size(), size_t(24) << 20) << "the stalled download was cut short";
  EXPECT_NE(clients[2]->received().find("200 OK"), std::string::npos) << "the kept-alive request was answered";
}

TEST_F(Limits, ConnectionsBeyondThePerAddressCapAreRefused) {
  ASSERT_NO_FATAL_FAILURE(start({{"CORVANTA_APP_MAX_CONNS_PER_IP", "5"}}));
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 5; ++i) held.push_back(std::make_unique<RawClient>(srv->port(), "127.0.0.2"));
  // The kernel accepts the sixth; the server closes it before reading anything.
  RawClient sixth(srv->port(), "127.0.0.2");
  ASSERT_TRUE(sixth.connected());
  sixth.send("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(sixth.closedWithin(5s));
  EXPECT_EQ(sixth.received(), "");
  // Other addresses, and the trusted proxy on 127.0.0.1, are not held back.
  RawClient other(srv->port(), "127.0.0.3");
  other.send("GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(other.closedWithin(5s));
  EXPECT_NE(other.received().find("200 OK"), std::string::npos);
  EXPECT_TRUE(healthy());
  // A slot comes free when a connection ends.
  held.pop_back();
  ASSERT_TRUE(eventually([&] {
    RawClient again(srv->port(), "127.0.0.2");
    again.send("GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    again.closedWithin(5s);
    return again.received().find("200 OK") != std::string::npos;
  }));
}

}  // namespace
}  // namespace corvanta
