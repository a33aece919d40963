#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <charconv>

#include "platform/http/answer.h"
#include "platform/log/logger.h"
#include "platform/http/response_head.h"
#include "platform/http/server_session.h"
#include "platform/http/socket_io.h"
#include "platform/http/status.h"
#include "platform/http/url.h"

namespace corvanta::http {

namespace http = beast::http;

namespace {

constexpr std::uint32_t kHeaderLimit = 8 * 1024;              // request line and headers, Beast's default
constexpr std::size_t kIdleReadChunk = 4096;                  // first read of a request
constexpr std::size_t kMaxReadAhead = 64 * 1024;              // pipelined bytes buffered while a handler runs
constexpr auto kLingerTime = std::chrono::milliseconds(500);  // draining after an error answer
constexpr auto kErrorWriteTime = std::chrono::seconds(2);     // writing an error answer
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr auto kSweepInterval = std::chrono::milliseconds(250);  // precision of read time limits
using Clock = std::chrono::steady_clock;

std::string peerText(const tcp::socket& s, const std::string& ip) {
  beast::error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return "unknown:0";
  return (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" + std::to_string(ep.port());
}

}  // namespace

std::string peerIPOf(const tcp::socket& s) {
  beast::error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return "unknown";
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  return addr.to_string();
}

// ---- IoThread ----

void IoThread::startSweeping() {
  sweepTimer.expires_after(kSweepInterval);
  sweepTimer.async_wait([this](beast::error_code ec) {
    if (ec) return;  // the io_context stops
    sweep();
    startSweeping();
  });
}

void IoThread::sweep() {
  auto now = Clock::now();
  size_t kept = 0;
  for (size_t i = 0; i < sessions.size(); ++i) {
    auto s = sessions[i].lock();
    if (!s) continue;
    s->tick(now);
    if (kept != i) sessions[kept] = std::move(sessions[i]);
    ++kept;
  }
  sessions.resize(kept);
}

// ---- Session ----

Session::Session(ServerCore& core, IoThread& thread, tcp::socket&& socket, std::string ip)
    : core_(core), thread_(thread), socket_(std::move(socket)), ip_(std::move(ip)), transport_(*this) {
  auto& sock = socket_;
  beast::error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  // Workers write files and streams straight to the descriptor; they expect EAGAIN, not blocking.
  sock.native_non_blocking(true, ec);
  fd_ = sock.native_handle();
  peer_ = peerText(sock, ip_);
}

Session::~Session() { core_.remove(this, ip_); }

void Session::run() {
  net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    self->thread_.sessions.push_back(self);
    self->doIdle();
  });
}

void Session::tick(Clock::time_point now) {
  // A handler still running after a sweep gets the read-ahead that notices the client leaving;
  // most handlers are done long before, and pay nothing for it.
  if (handlerRunning_ && !watchArmed_) {
    watchArmed_ = true;
    startWatch();
  }
  if (state_ == State::streaming) {
    if (ws_) ws_->tick(now);
    if (transport_.stalled(now, core_.opts.writeTimeout)) {
      core_.log.debug("http client stopped reading", {{"ip", peer_}});
      return close();
    }
  }
  if (deadline_ > now) return;
  deadline_ = Clock::time_point::max();
  core_.log.debug("http connection timed out", {{"ip", peer_}});
  // The pending operation ends with operation_aborted and the connection is closed.
  beast::error_code ec;
  socket_.cancel(ec);
}

void Session::doIdle() {
  if (state_ == State::closed) return;
  if (buffer_.size() > 0) return doReadHeader();
  if (core_.shuttingDown) return close();
  state_ = State::idle;
  // A new connection must send its request within the header limit; one kept alive after an
  // answer may wait longer for the next.
  deadline_ = Clock::now() + (served_ ? core_.opts.idleTimeout : core_.opts.headerTimeout);
  socket_.async_read_some(buffer_.prepare(kIdleReadChunk),
                          beast::bind_front_handler(&Session::onIdle, shared_from_this()));
}

void Session::onIdle(beast::error_code ec, std::size_t n) {
  // The peer closed, the time limit passed, or shutdown closed the idle connection.
  if (ec) return close();
  buffer_.commit(n);
  doReadHeader();
}

void Session::doReadHeader() {
  state_ = State::reading;
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(std::uint64_t(core_.opts.maxBodyBytes));
  deadline_ = Clock::now() + core_.opts.headerTimeout;
  http::async_read_header(socket_, buffer_, *parser_,
                          beast::bind_front_handler(&Session::onReadHeader, shared_from_this()));
}

void Session::onReadHeader(beast::error_code ec, std::size_t headerBytes) {
  deadline_ = Clock::time_point::max();
  if (ec) return onReadError(ec);
  // The parser enforces its limit only while the head is incomplete; a head that arrived in
  // one piece is measured here.
  if (headerBytes > kHeaderLimit) return replyError(431, "");
  auto& p = *parser_;
  if (p.version >= 11 && p.hostCount == 0) return replyError(400, "missing required Host header");
  if (p.hostCount > 1) return replyError(400, "too many Host headers");
  if (!unescapePath(splitTarget(p.target).rawPath)) return replyError(400, "");
  if (p.is_done()) return onRequest();
  if (p.expectContinue) {
    net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](beast::error_code wec, std::size_t) {
                       if (wec) return self->close();
                       self->doReadBody();
                     });
    return;
  }
  doReadBody();
}

// In pieces, so that the time limit counts from the last byte rather than from the start.
void Session::doReadBody() {
  deadline_ = Clock::now() + core_.opts.bodyTimeout;
  http::async_read_some(socket_, buffer_, *parser_,
                        beast::bind_front_handler(&Session::onReadBody, shared_from_this()));
}

void Session::onReadBody(beast::error_code ec, std::size_t) {
  deadline_ = Clock::time_point::max();
  if (ec) return onReadError(ec);
  if (!parser_->is_done()) return doReadBody();
  onRequest();
}

void Session::onReadError(beast::error_code ec) {
  if (ec == http::error::header_limit) return replyError(431, "");
  if (ec == http::error::body_limit) return replyError(413, "");
  // The peer went away mid-request, the header time limit passed, or shutdown cut the read.
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == net::error::eof ||
      ec == net::error::operation_aborted || ec == net::error::connection_reset)
    return close();
  replyError(400, "");
}

void Session::onRequest() {
  state_ = State::active;
  ++served_;
  http10_ = parser_->version < 11;
  keepAlive_ = parser_->keep_alive();
  exchangeCtx_ = Context::withCancel(Context::background());
  readClosed_ = false;
  watchArmed_ = false;
  auto& p = *parser_;
  ctx_.emplace(std::move(p.method), std::move(p.target), std::move(p.headers), std::move(p.body), peer_, exchangeCtx_,
               &transport_);
  ctx_->setTrustedProxy(core_.trusted);
  handlerRunning_ = true;
  if (core_.router.runsInline(*ctx_)) {
    // A chain that cannot block answers here: no hand-off to a worker and back.
    runExchange();
    return onHandled();
  }
  if (!core_.pool->submit([self = shared_from_this()] {
        self->runExchange();
        net::post(self->socket_.get_executor(), beast::bind_front_handler(&Session::onHandled, self));
      })) {
    // Every worker is tied up by a handler that waits; more would only pile up.
    handlerRunning_ = false;
    ctx_.reset();
    core_.log.debug("http server busy", {{"ip", ip_}});
    return reply(503, "application/json; charset=utf-8", R"({"error":"server busy"})");
  }
}

void Session::runExchange() {
  transport_.begin();
  dispatchGuarded(core_.router, *ctx_, &core_.log);
  transport_.end();
  exchangeCtx_.cancel();
  if (ctx_->hijacked()) return;
  prepareAnswer();
  // Send straight from here: the client need not wait for the I/O thread to be scheduled.
  // What the socket does not take at once is left to the I/O thread.
  iovec v[2] = {{head_.data(), head_.size()},
                {const_cast<char*>(ctx_->responseBody().data()), sendBody_ ? ctx_->responseBody().size() : 0}};
  ssize_t n = writeSome(fd_, v);
  sent_ = n < 0 ? 0 : std::size_t(n);
  if (n < 0) transport_.markBroken();
}

void Session::prepareAnswer() {
  const Ctx& c = *ctx_;
  bool close = !keepAlive_ || core_.shuttingDown || asksToClose(c.responseHeaders());
  keepAlive_ = !close;
  int status = c.status();
  head_.clear();
  appendResponseHead(head_, status, c.responseHeaders(), HeadOptions{close, http10_ && !close, true});
  if (auto sniffed = sniffedContentType(c); !sniffed.empty()) {
    head_.append("Content-Type: ");
    head_.append(sniffed);
    head_.append("\r\n");
  }
  sendBody_ = false;
  if (answerHasLength(status)) {
    char num[24];
    auto [end, ec] = std::to_chars(num, num + sizeof num, c.responseBody().size());
    head_.append("Content-Length: ");
    head_.append(num, end);
    head_.append("\r\n");
    sendBody_ = c.method() != "HEAD";
  }
  head_.append("\r\n");
}

void Session::onHandled() {
  handlerRunning_ = false;
  if (watchPending_) {
    // Let the read-ahead finish first so that bytes it took arrive in order.
    watchStop_ = true;
    beast::error_code ec;
    if (!upgraded_) socket_.cancel(ec);
    return;
  }
  finishExchange();
}

void Session::finishExchange() {
  bool goesOn = transport_.hasFile() || transport_.detachedStream() || (ws_ && transport_.detachedWebSocket());
  if (goesOn && !closeAfterExchange_ && !transport_.broken() && !core_.shuttingDown) {
    ctx_.reset();
    return startStreaming();
  }
  if (ctx_->hijacked() || closeAfterExchange_ || transport_.broken()) {
    bool reuse = !closeAfterExchange_ && ctx_->hijacked() && transport_.reusable() && keepAlive_ &&
                 !core_.shuttingDown && !upgraded_;
    ctx_.reset();
    state_ = State::idle;
    if (reuse) return doIdle();
    return close();
  }
  writeRest();
}

// In pieces, so that the write time limit counts from the last byte the client took.
void Session::writeRest() {
  std::size_t body = sendBody_ ? ctx_->responseBody().size() : 0;
  if (sent_ >= head_.size() + body) return onWrite({}, 0);
  std::array<net::const_buffer, 2> bufs{net::buffer(head_), net::buffer(ctx_->responseBody().data(), body)};
  if (sent_ < head_.size()) {
    bufs[0] += sent_;
  } else {
    bufs[0] = net::const_buffer();
    bufs[1] += sent_ - head_.size();
  }
  deadline_ = Clock::now() + core_.opts.writeTimeout;
  socket_.async_write_some(bufs, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->deadline_ = Clock::time_point::max();
    // operation_aborted: the write time limit passed.
    if (ec) return self->onWrite(ec, 0);
    self->sent_ += n;
    self->writeRest();
  });
}

void Session::onWrite(beast::error_code ec, std::size_t) {
  ctx_.reset();
  state_ = State::idle;
  if (ec || !keepAlive_) return close();
  doIdle();
}

void Session::startStreaming() {
  state_ = State::streaming;
  if (transport_.hasFile()) return transport_.driveFile();
  // An event stream expects nothing from its client but notices it leaving by reading; a
  // WebSocket's channel reads by itself.
  if (!ws_) doStreamRead();
}

void Session::endStreaming() {
  bool reuse = transport_.reusable() && keepAlive_ && !core_.shuttingDown;
  state_ = State::idle;
  if (reuse) return doIdle();
  close();
}

void Session::doStreamRead() {
  socket_.async_read_some(net::buffer(watchBuf_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    // The client closed or reset its side, or close() ended the stream.
    if (ec) return self->close();
    self->doStreamRead();
  });
}

void Session::startWatch() {
  if (readClosed_ || upgraded_ || buffer_.size() >= kMaxReadAhead) return;
  watchPending_ = true;
  socket_.async_read_some(net::buffer(watchBuf_), beast::bind_front_handler(&Session::onWatch, shared_from_this()));
}

void Session::onWatch(beast::error_code ec, std::size_t n) {
  watchPending_ = false;
  if (n) {
    net::buffer_copy(buffer_.prepare(n), net::buffer(watchBuf_.data(), n));
    buffer_.commit(n);
  }
  if (ec && ec != net::error::operation_aborted) {
    // The client closed or reset its side while the handler runs.
    readClosed_ = true;
    exchangeCtx_.cancel();
  }
  if (watchStop_) {
    watchStop_ = false;
    return finishExchange();
  }
  if (!ec && handlerRunning_) startWatch();
}

void Session::replyError(int status, std::string_view detail) {
  std::string body = std::to_string(status) + " " + std::string(statusText(status));
  if (!detail.empty()) body += ": " + std::string(detail);
  reply(status, "text/plain; charset=utf-8", body);
}

// Answers from the strand and closes: for requests no handler will see.
void Session::reply(int status, std::string_view contentType, const std::string& body) {
  errorReply_ = "HTTP/1.1 " + std::to_string(status) + " " + std::string(statusText(status)) +
                "\r\nContent-Type: " + std::string(contentType) + "\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  state_ = State::reading;
  deadline_ = Clock::now() + kErrorWriteTime;
  net::async_write(socket_, net::buffer(errorReply_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return self->close();
    self->doLinger();
  });
}

// Half-closes and reads what the client still sends for a moment, so that closing with unread
// bytes does not reset the connection before the client has read the error answer.
void Session::doLinger() {
  beast::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  deadline_ = Clock::now() + kLingerTime;
  doDrain();
}

void Session::doDrain() {
  buffer_.clear();
  socket_.async_read_some(buffer_.prepare(kIdleReadChunk),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            // End of stream or the linger time passed.
                            if (ec) return self->close();
                            self->doDrain();
                          });
}

void Session::startUpgrade(beast::http::request<beast::http::empty_body> req, std::shared_ptr<WsShared> shared) {
  upgraded_ = true;
  beast::error_code ec;
  // The read-ahead must not take WebSocket frames.
  if (watchPending_) socket_.cancel(ec);
  if (state_ == State::closed || closeAfterExchange_) {
    {
      std::lock_guard lk(shared->mu);
      shared->closed = true;
    }
    shared->cv.notify_all();
    return;
  }
  // Like any hijacked connection, an upgraded one does not hold up a graceful shutdown.
  if (counted_) {
    counted_ = false;
    core_.uncount();
  }
  ws_ = std::make_unique<WsChannel>(*this, std::move(shared));
  ws_->start(std::move(req));
}

void Session::closeIfIdle() {
  // Streams, WebSockets and downloads would hold a graceful stop up for good; they end first.
  if (state_ == State::idle || state_ == State::streaming) close();
}

void Session::forceClose() {
  exchangeCtx_.cancel("server closed");
  if (ws_) ws_->fail();
  close();
}

void Session::shutdownSocket() {
  beast::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
}

void Session::close() {
  if (state_ == State::closed) return;
  if (state_ == State::active) {
    // A worker may still write to the descriptor; it is closed once the exchange ends.
    closeAfterExchange_ = true;
    shutdownSocket();
    return;
  }
  state_ = State::closed;
  // After this no other thread writes to the descriptor.
  auto streamClosed = transport_.closeStream();
  transport_.dropFile();
  if (ws_) ws_->fail();
  beast::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  socket_.close(ec);
  if (counted_) {
    counted_ = false;
    core_.uncount();
  }
  if (streamClosed) streamClosed();
}

}  // namespace corvanta::http
