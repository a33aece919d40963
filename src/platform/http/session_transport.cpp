#include <utility>

#include <boost/asio/post.hpp>
#include <charconv>
#include <deque>

#include "platform/http/response_head.h"
#include "platform/http/server_session.h"
#include "platform/http/socket_io.h"

namespace corvanta::http {

namespace http = beast::http;

namespace {

// Events a detached stream holds for a client that reads slower than they come; later ones
// are dropped, as a full event queue drops them.
constexpr size_t kStreamBacklog = 128;
// Sends a detached WebSocket holds for its peer.
constexpr size_t kWsBacklog = 64;

iovec iov(std::string_view s) { return iovec{const_cast<char*>(s.data()), s.size()}; }

std::string chunkOf(std::string_view bytes, bool chunked) {
  if (!chunked) return std::string(bytes);
  char size[24];
  auto [end, ec] = std::to_chars(size, size + sizeof size, bytes.size(), 16);
  std::string out(size, end);
  out.append("\r\n").append(bytes).append("\r\n");
  return out;
}

}  // namespace

// Shared by a stream's writer handle and the exchange; `mu` serialises writes and the end.
// Until detach() the handler's thread writes with blocking waits; afterwards writers only try
// the socket once and leave the rest in `backlog` for the strand.
struct SessionTransport::StreamState {
  std::mutex mu;
  bool open = true;
  bool chunked = true;
  int fd = -1;
  Context ctx = Context::background();
  std::weak_ptr<Session> session;

  bool detached = false;
  bool ending = false;       // end() was called: the last chunk follows the backlog
  bool lastQueued = false;   // the last chunk is in the backlog
  bool flushQueued = false;  // the strand has a flush posted or waits for writability
  std::deque<std::string> backlog;
  size_t frontSent = 0;
  std::chrono::steady_clock::time_point progress{};  // last time the backlog moved or began
  std::function<void()> onClosed;

  // mu held
  void scheduleFlush() {
    if (flushQueued) return;
    auto s = session.lock();
    if (!s) return;
    flushQueued = true;
    net::post(s->executor(), [s] { s->transport().flushStream(); });
  }
};

namespace {

class SocketStream final : public StreamWriter {
 public:
  explicit SocketStream(std::shared_ptr<SessionTransport::StreamState> st) : st_(std::move(st)) {}

  bool write(std::string_view bytes) override {
    std::lock_guard lk(st_->mu);
    if (st_->detached) return queue(bytes);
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

  bool detach(std::function<void()> onClosed) override {
    std::lock_guard lk(st_->mu);
    if (!st_->open || st_->ctx.cancelled()) return false;
    st_->detached = true;
    st_->onClosed = std::move(onClosed);
    return true;
  }

  void end() override {
    std::lock_guard lk(st_->mu);
    if (!st_->detached || !st_->open || st_->ending) return;
    st_->ending = true;
    st_->scheduleFlush();
  }

 private:
  // mu held. Tries the socket once; what it does not take waits for the strand.
  bool queue(std::string_view bytes) {
    if (!st_->open || st_->ending) return false;
    if (bytes.empty()) return true;
    if (st_->backlog.size() >= kStreamBacklog) return false;
    std::string chunk = chunkOf(bytes, st_->chunked);
    if (st_->backlog.empty()) {
      iovec v[1] = {iov(chunk)};
      ssize_t n = writeSome(st_->fd, v);
      if (n < 0) {
        // The client has gone; the strand's flush meets the same error and closes.
        st_->scheduleFlush();
        return false;
      }
      if (size_t(n) == chunk.size()) return true;
      chunk.erase(0, size_t(n));
      st_->progress = std::chrono::steady_clock::now();
    }
    st_->backlog.push_back(std::move(chunk));
    st_->scheduleFlush();
    return true;
  }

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

  bool detach(std::function<void(std::string)> onMessage, std::function<void()> onClosed,
              std::chrono::steady_clock::duration pingEvery) override {
    auto s = session_.lock();
    if (!s) return false;
    {
      std::lock_guard lk(sh_->mu);
      if (sh_->closed) return false;
      sh_->detached = true;
      sh_->onMessage = std::move(onMessage);
      sh_->onClosed = std::move(onClosed);
      sh_->pingEvery = pingEvery;
    }
    net::post(s->socket_.get_executor(), [s] {
      if (s->ws_) s->ws_->onDetached();
    });
    return true;
  }

 private:
  bool submit(WsOp::Kind kind, std::string payload) {
    auto wait = std::make_shared<WsOp::Wait>();
    bool detached;
    {
      std::lock_guard lk(sh_->mu);
      if (sh_->closed) return false;
      detached = sh_->detached;
      if (detached) {
        // Nobody waits for a detached send; a peer that reads too slowly loses messages.
        if (kind != WsOp::close && sh_->queued >= kWsBacklog) return false;
        ++sh_->queued;
        wait.reset();
      }
    }
    auto s = session_.lock();
    if (!s) return false;
    net::post(s->socket_.get_executor(), [s, op = WsOp{kind, std::move(payload), wait, detached}]() mutable {
      if (s->ws_) s->ws_->enqueue(std::move(op));
    });
    s.reset();
    if (detached) return true;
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
  file_.reset();
  stream_.reset();
  ws_.reset();
  wsHandle_.reset();
}

bool SessionTransport::detachedStream() const {
  if (!stream_) return false;
  std::lock_guard lk(stream_->mu);
  return stream_->detached;
}

bool SessionTransport::detachedWebSocket() const {
  if (!ws_) return false;
  std::lock_guard lk(ws_->mu);
  return ws_->detached;
}

void SessionTransport::end() {
  // A detached stream or WebSocket goes on after the handler; the strand takes it over.
  if (stream_ && !detachedStream()) {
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
  if (ws_ && !detachedWebSocket()) {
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
  auto job = std::make_unique<FileTransfer>(fd);
  if (headOnly || parts.empty()) {
    job->addBytes(std::move(head));
  } else {
    job->addBytes(head + parts[0].header);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) job->addBytes(parts[i].header);
      job->addRange(parts[i].offset, parts[i].length);
    }
    job->addBytes(trailer);
  }
  s_.keepAlive_ = !close;
  // Most answers go out at once; only the rest of a large one is left to the strand, so a
  // client that reads slowly holds a descriptor but no thread.
  bool moved;
  auto r = [&] {
    CorkedWrites corked(s_.fd_);
    return job->pump(s_.fd_, moved);
  }();
  if (r == FileTransfer::Result::again && !job->adopt()) r = FileTransfer::Result::failed;
  reusable_ = r != FileTransfer::Result::failed && !close;
  broken_ = r == FileTransfer::Result::failed;
  if (r == FileTransfer::Result::again) {
    file_ = std::move(job);
    fileProgress_ = std::chrono::steady_clock::now();
  }
  return !broken_;
}

void SessionTransport::driveFile() {
  if (!file_) return;  // the connection was closed meanwhile
  bool moved;
  auto r = file_->pump(s_.fd_, moved);
  if (moved) fileProgress_ = std::chrono::steady_clock::now();
  if (r == FileTransfer::Result::done) {
    file_.reset();
    return s_.endStreaming();
  }
  if (r == FileTransfer::Result::failed) {
    file_.reset();
    return s_.close();
  }
  s_.socket_.async_wait(tcp::socket::wait_write, [self = s_.shared_from_this()](beast::error_code ec) {
    // Cancelled only by close(), which dropped the file.
    if (ec && ec != net::error::operation_aborted) return self->close();
    self->transport().driveFile();
  });
}

void SessionTransport::flushStream() {
  auto st = stream_;
  if (!st) return;
  std::unique_lock lk(st->mu);
  st->flushQueued = false;
  if (!st->open) return;
  for (;;) {
    while (!st->backlog.empty()) {
      const std::string& front = st->backlog.front();
      iovec v[1] = {iov(std::string_view(front).substr(st->frontSent))};
      ssize_t n = writeSome(st->fd, v);
      if (n < 0) {
        lk.unlock();
        return s_.close();
      }
      if (n == 0) break;
      st->progress = std::chrono::steady_clock::now();
      st->frontSent += size_t(n);
      if (st->frontSent == front.size()) {
        st->backlog.pop_front();
        st->frontSent = 0;
      }
    }
    if (!st->backlog.empty()) {
      st->flushQueued = true;
      lk.unlock();
      s_.socket_.async_wait(tcp::socket::wait_write, [self = s_.shared_from_this()](beast::error_code ec) {
        // operation_aborted: the end of the exchange cancelled the read-ahead, and this with it.
        if (ec && ec != net::error::operation_aborted) return self->close();
        self->transport().flushStream();
      });
      return;
    }
    if (!st->ending) return;
    if (!st->chunked || st->lastQueued) break;
    st->lastQueued = true;
    st->backlog.push_back("0\r\n\r\n");
  }
  lk.unlock();
  s_.close();
}

std::function<void()> SessionTransport::closeStream() {
  if (!stream_) return {};
  std::lock_guard lk(stream_->mu);
  stream_->open = false;
  stream_->backlog.clear();
  auto hook = std::move(stream_->onClosed);
  stream_->onClosed = nullptr;
  return hook;
}

bool SessionTransport::stalled(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration limit) {
  if (file_ && now - fileProgress_ > limit) return true;
  if (!stream_) return false;
  std::lock_guard lk(stream_->mu);
  return stream_->detached && !stream_->backlog.empty() && now - stream_->progress > limit;
}

std::shared_ptr<StreamWriter> SessionTransport::startStream(int status, const Headers& headers) {
  auto st = std::make_shared<StreamState>();
  st->fd = s_.fd_;
  st->ctx = s_.exchangeCtx_;
  st->chunked = !s_.http10_;
  st->session = s_.weak_from_this();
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
