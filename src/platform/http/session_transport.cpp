#include <utility>

#include <boost/asio/post.hpp>
#include <charconv>

#include "platform/http/response_head.h"
#include "platform/http/server_session.h"
#include "platform/http/socket_io.h"

namespace corvanta::http {

namespace http = beast::http;

namespace {

iovec iov(std::string_view s) { return iovec{const_cast<char*>(s.data()), s.size()}; }

}  // namespace

// Shared by a stream's writer handle and the exchange; `mu` serialises writes and the end.
struct SessionTransport::StreamState {
  std::mutex mu;
  bool open = true;
  bool chunked = true;
  int fd = -1;
  Context ctx = Context::background();
};

namespace {

class SocketStream final : public StreamWriter {
 public:
  explicit SocketStream(std::shared_ptr<SessionTransport::StreamState> st) : st_(std::move(st)) {}

  bool write(std::string_view bytes) override {
    std::lock_guard lk(st_->mu);
    if (!st_->open || st_->ctx.cancelled()) return st_->open = false;
    if (bytes.empty()) return true;  // an empty chunk would end the body
    if (!st_->chunked) {
      iovec v[1] = {iov(bytes)};
      return st_->open = writeAll(st_->fd, v, st_->ctx);
    }
    char size[24];
    auto [end, ec] = std::to_chars(size, size + sizeof size - 2, bytes.size(), 16);
    *end++ = '\r';
    *end++ = '\n';
    iovec v[3] = {iovec{size, size_t(end - size)}, iov(bytes), iov("\r\n")};
    return st_->open = writeAll(st_->fd, v, st_->ctx);
  }

 private:
  std::shared_ptr<SessionTransport::StreamState> st_;
};

}  // namespace

// The handler's side of an upgraded connection. Operations are carried out on the session's
// strand; the calling thread waits for the result or for the channel to close.
class WsHandle final : public WebSocket {
 public:
  WsHandle(std::weak_ptr<Session> s, std::shared_ptr<WsShared> sh) : session_(std::move(s)), sh_(std::move(sh)) {}

  bool sendText(std::string_view text) override { return submit(WsOp::text, std::string(text)); }
  bool sendPing() override { return submit(WsOp::ping, {}); }
  void close() override { submit(WsOp::close, {}); }

  std::optional<std::string> read() override {
    std::unique_lock lk(sh_->mu);
    sh_->cv.wait(lk, [&] { return !sh_->inbox.empty() || sh_->closed; });
    if (sh_->inbox.empty()) return std::nullopt;
    std::string msg = std::move(sh_->inbox.front());
    sh_->inbox.pop_front();
    if (sh_->readPaused && !sh_->closed) {
      sh_->readPaused = false;
      lk.unlock();
      if (auto s = session_.lock())
        net::post(s->socket_.get_executor(), [s] {
          if (s->ws_) s->ws_->resumeRead();
        });
    }
    return msg;
  }

 private:
  bool submit(WsOp::Kind kind, std::string payload) {
    auto wait = std::make_shared<WsOp::Wait>();
    {
      std::lock_guard lk(sh_->mu);
      if (sh_->closed) return false;
    }
    auto s = session_.lock();
    if (!s) return false;
    net::post(s->socket_.get_executor(), [s, op = WsOp{kind, std::move(payload), wait}]() mutable {
      if (s->ws_) s->ws_->enqueue(std::move(op));
    });
    s.reset();
    std::unique_lock lk(sh_->mu);
    sh_->cv.wait(lk, [&] { return wait->done || sh_->closed; });
    return wait->done && wait->ok;
  }

  std::weak_ptr<Session> session_;
  std::shared_ptr<WsShared> sh_;
};

void SessionTransport::begin() {
  reusable_ = false;
  broken_ = false;
  stream_.reset();
  ws_.reset();
  wsHandle_.reset();
}

void SessionTransport::end() {
  if (stream_) {
    std::unique_lock lk(stream_->mu, std::try_to_lock);
    if (!lk.owns_lock()) {
      // Another thread is stuck writing to a client that does not read; make it give up.
      s_.exchangeCtx_.cancel();
      lk.lock();
    }
    if (stream_->open && stream_->chunked) {
      iovec v[1] = {iov("0\r\n\r\n")};
      writeAll(stream_->fd, v, stream_->ctx);
    }
    stream_->open = false;
  }
  if (ws_) {
    if (wsHandle_) wsHandle_->close();
    std::lock_guard lk(ws_->mu);
    ws_->closed = true;
    ws_->cv.notify_all();
  }
}

bool SessionTransport::closingAfter(const Headers& headers) const {
  return !s_.keepAlive_ || s_.core_.shuttingDown || asksToClose(headers);
}

bool SessionTransport::sendFile(int status, const Headers& headers, int fd, const std::vector<FilePart>& parts,
                                const std::string& trailer, bool headOnly) {
  bool close = closingAfter(headers);
  std::string head;
  appendResponseHead(head, status, headers, HeadOptions{close, s_.http10_ && !close, false});
  head.append("\r\n");
  const Context& ctx = s_.exchangeCtx_;
  bool ok;
  if (headOnly || parts.empty()) {
    iovec v[1] = {iov(head)};
    ok = writeAll(s_.fd_, v, ctx);
  } else {
    iovec v[2] = {iov(head), iov(parts[0].header)};
    ok = writeAll(s_.fd_, v, ctx);
    for (size_t i = 0; ok && i < parts.size(); ++i) {
      if (i) {
        iovec h[1] = {iov(parts[i].header)};
        ok = writeAll(s_.fd_, h, ctx);
      }
      ok = ok && sendFileRange(s_.fd_, fd, parts[i].offset, parts[i].length, ctx);
    }
    if (ok && !trailer.empty()) {
      iovec t[1] = {iov(trailer)};
      ok = writeAll(s_.fd_, t, ctx);
    }
  }
  s_.keepAlive_ = !close;
  reusable_ = ok && !close;
  broken_ = !ok;
  return ok;
}

std::shared_ptr<StreamWriter> SessionTransport::startStream(int status, const Headers& headers) {
  auto st = std::make_shared<StreamState>();
  st->fd = s_.fd_;
  st->ctx = s_.exchangeCtx_;
  st->chunked = !s_.http10_;
  std::string head;
  appendResponseHead(head, status, headers, HeadOptions{s_.http10_, false, true});
  if (st->chunked) head.append("Transfer-Encoding: chunked\r\n");
  head.append("\r\n");
  iovec v[1] = {iov(head)};
  std::lock_guard lk(st->mu);
  st->open = writeAll(s_.fd_, v, st->ctx);
  stream_ = st;
  reusable_ = false;
  return std::make_shared<SocketStream>(st);
}

std::shared_ptr<WebSocket> SessionTransport::upgradeWebSocket(const Ctx& c) {
  http::request<http::empty_body> req{http::verb::get, c.target(), 11};
  for (const auto& [name, value] : c.headers()) req.insert(name, value);
  auto shared = std::make_shared<WsShared>();
  ws_ = shared;
  reusable_ = false;
  net::post(s_.socket_.get_executor(), [self = s_.shared_from_this(), req = std::move(req), shared]() mutable {
    self->startUpgrade(std::move(req), shared);
  });
  std::unique_lock lk(shared->mu);
  shared->cv.wait(lk, [&] { return shared->handshakeDone || shared->closed; });
  if (!shared->handshakeDone || shared->closed) {
    // The handshake went wrong on the wire; nothing more can be written to this connection.
    broken_ = true;
    return nullptr;
  }
  lk.unlock();
  wsHandle_ = std::make_shared<WsHandle>(s_.weak_from_this(), shared);
  return wsHandle_;
}

}  // namespace corvanta::http
