#pragma once
// Clients for the push streams in the e2e tests: a raw event-stream reader over a plain socket
// and a connected Beast WebSocket. Every read is bounded so a broken server fails the test
// instead of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace corvanta::e2etest {

// Sends one GET for the stream and collects what arrives.
class EventStreamReader {
 public:
  EventStreamReader(int port, const std::string& target, const std::string& extraHeaders = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
    if (connected_) ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
  }
  ~EventStreamReader() { ::close(fd_); }
  EventStreamReader(const EventStreamReader&) = delete;
  EventStreamReader& operator=(const EventStreamReader&) = delete;

  // Reads until `needle` has arrived (true) or the time passes or the stream ends (false).
  bool readUntil(const std::string& needle, std::chrono::seconds bound = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (got_.find(needle) == std::string::npos)
      if (!readSome(until)) return false;
    return true;
  }
  // True when the server closes the connection before the time passes.
  bool closedWithin(std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (readSome(until)) {
    }
    return eof_;
  }
  const std::string& received() const { return got_; }

 private:
  bool readSome(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (!connected_ || eof_ || left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    got_.append(buf, size_t(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string got_;
};

// A WebSocket client. Every step runs asynchronously on the client's own io_context for at
// most 10 s, so a server that never answers fails the step instead of hanging the test.
class WebSocketClient {
 public:
  using tcp = boost::asio::ip::tcp;
  using error_code = boost::beast::error_code;

  // `handshakeError` is set when connecting or the handshake fails.
  WebSocketClient(int port, const std::string& target, error_code& handshakeError) : ws_(io_) {
    namespace net = boost::asio;
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), uint16_t(port)), handshakeError);
    if (handshakeError) return;
    ws_.control_callback([this](boost::beast::websocket::frame_type kind, boost::beast::string_view) {
      if (kind == boost::beast::websocket::frame_type::ping) ++pings_;
    });
    handshakeError = bounded([&](auto done) { ws_.async_handshake("127.0.0.1", target, done); });
  }

  // The next text or binary message; empty with `error` set when the read failed.
  std::string read(error_code& error) {
    boost::beast::flat_buffer buf;
    error = bounded([&](auto done) { ws_.async_read(buf, [done](error_code ec, std::size_t) { done(ec); }); });
    if (error) return {};
    return boost::beast::buffers_to_string(buf.data());
  }
  error_code sendText(const std::string& text) {
    ws_.text(true);
    return bounded([&](auto done) {
      ws_.async_write(boost::asio::buffer(text), [done](error_code ec, std::size_t) { done(ec); });
    });
  }
  int pings() const { return pings_; }

 private:
  // Starts one operation, runs the context until it completes or 10 s pass; on time-out the
  // socket is closed and the error is timed_out.
  template <class Start>
  error_code bounded(Start start) {
    auto result = std::make_shared<std::optional<error_code>>();
    start([result](error_code ec) { *result = ec; });
    io_.restart();
    io_.run_for(std::chrono::seconds(10));
    if (*result) return **result;
    error_code ignored;
    ws_.next_layer().close(ignored);
    io_.restart();
    io_.run_for(std::chrono::seconds(1));
    return boost::asio::error::timed_out;
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<tcp::socket> ws_;
  int pings_ = 0;
};

}  // namespace corvanta::e2etest
