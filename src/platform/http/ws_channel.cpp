/*
 * Runs one WebSocket connection over the session's socket. start() accepts the upgrade, doRead()
 * and onRead() then keep a single read going, and outgoing ops pass through a queue that doWrite()
 * and onWrite() drain one at a time. State shared with other threads sits in shared_ under its
 * mutex, and cv wakes the waiters; writes_, writing_ and nextPing_ have no lock, so the methods
 * must run on the session's own event loop. Received messages collect in the inbox until the
 * connection is detached, then go straight to the callback. Read and write errors end in fail().
 */
#include <utility>

#include "platform/http/server_session.h"

namespace corvanta::http {

namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kInboxLimit = 16;                   // received messages held for read()
constexpr std::size_t kMaxMessage = 1 << 20;              // largest message accepted from a peer
constexpr auto kCloseTimeout = std::chrono::seconds(3);   // waiting for the peer's close frame

}  // namespace

WsChannel::WsChannel(Session& s, std::shared_ptr<WsShared> shared)
    : s_(s), shared_(std::move(shared)), ws_(s.socket_), writeTimer_(s.socket_.get_executor()) {}

void WsChannel::start(beast::http::request<beast::http::empty_body> req) {
  // Beast's own timeouts and keep-alive pings are off; writeTimer_ and tick() do that work here.
  ws_.set_option(
      websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  ws_.read_message_max(kMaxMessage);
  ws_.set_option(
      websocket::stream_base::decorator([](websocket::response_type& res) { res.erase(beast::http::field::server); }));
  // The captured pointer keeps the session alive until the handler runs, and the ws_ test skips a
  // channel that is gone by then.
  ws_.async_accept(req, [self = s_.shared_from_this()](beast::error_code ec) {
    if (self->ws_) self->ws_->onAccept(ec);
  });
}

void WsChannel::onAccept(beast::error_code ec) {
  {
    std::lock_guard lk(shared_->mu);
    shared_->handshakeDone = !ec;
    if (ec) shared_->closed = true;
  }
  shared_->cv.notify_all();
  if (!ec) doRead();
}

void WsChannel::doRead() {
  ws_.async_read(readBuf_, [self = s_.shared_from_this()](beast::error_code ec, std::size_t n) {
    if (self->ws_) self->ws_->onRead(ec, n);
  });
}

void WsChannel::onRead(beast::error_code ec, std::size_t) {
  // The peer closed, the connection failed, or the session closed the socket.
  if (ec) return fail();
  bool paused = false;
  bool detached;
  std::function<void(std::string)> deliver;
  {
    std::lock_guard lk(shared_->mu);
    detached = shared_->detached;
    if (detached) deliver = shared_->onMessage;
    else {
      shared_->inbox.push_back(beast::buffers_to_string(readBuf_.data()));
      // With 15 messages held, the next one brings the size to 16, so readPaused is set and no
      // further read starts.
      paused = shared_->readPaused = shared_->inbox.size() >= kInboxLimit;
    }
  }
  if (detached) {
    // The next read starts after the callback returns, so messages reach it one by one and in
    // order.
    if (deliver) deliver(beast::buffers_to_string(readBuf_.data()));
    readBuf_.consume(readBuf_.size());
    return doRead();
  }
  readBuf_.consume(readBuf_.size());
  shared_->cv.notify_all();
  // A full inbox stops reading (and with it answering pings) until read() takes a message.
  if (!paused) doRead();
}

void WsChannel::resumeRead() {
  bool closed;
  {
    std::lock_guard lk(shared_->mu);
    closed = shared_->closed;
  }
  if (!closed) doRead();
}

void WsChannel::onDetached() {
  std::deque<std::string> held;
  std::function<void(std::string)> deliver;
  bool resume;
  {
    std::lock_guard lk(shared_->mu);
    // Inbox and callback are taken in one locked step but used after unlocking, so the callback
    // does not run under the mutex. Held messages go out before doRead() resumes.
    held.swap(shared_->inbox);
    deliver = shared_->onMessage;
    resume = shared_->readPaused && !shared_->closed;
    shared_->readPaused = false;
    if (shared_->pingEvery.count() > 0) nextPing_ = std::chrono::steady_clock::now() + shared_->pingEvery;
  }
  if (deliver)
    for (auto& m : held) deliver(std::move(m));
  if (resume) doRead();
}

// With a ping due at 10 s, a 5 s interval and now at 21 s, nextPing_ moves to 25 s and one ping is
// queued.
void WsChannel::tick(std::chrono::steady_clock::time_point now) {
  if (now < nextPing_) return;
  std::chrono::steady_clock::duration every;
  {
    std::lock_guard lk(shared_->mu);
    if (shared_->closed) return;
    every = shared_->pingEvery;
  }
  // Like a ticker: pings missed while the loop was busy are skipped, not bunched up.
  while (nextPing_ <= now) nextPing_ += every;
  enqueue(WsOp{WsOp::ping, {}, nullptr});
}

void WsChannel::enqueue(WsOp op) {
  bool closed;
  {
    std::lock_guard lk(shared_->mu);
    closed = shared_->closed;
  }
  if (closed) {
    std::lock_guard lk(shared_->mu);
    // Nothing will be sent, so the op is finished here; otherwise its waiter would block on a
    // write that never runs.
    if (op.wait) op.wait->done = true;
    if (op.counted) --shared_->queued;
    shared_->cv.notify_all();
    return;
  }
  writes_.push_back(std::move(op));
  if (!writing_) doWrite();
}

void WsChannel::doWrite() {
  writing_ = true;
  // The op stays at the front until finishFront(), because async_write reads the payload in place.
  WsOp& op = writes_.front();
  writeTimer_.expires_after(op.kind == WsOp::close ? kCloseTimeout : s_.core_.opts.writeTimeout);
  writeTimer_.async_wait([self = s_.shared_from_this()](beast::error_code ec) {
    // A peer that takes no bytes (or never answers a close) loses its connection.
    if (!ec) self->shutdownSocket();
  });
  auto done = [self = s_.shared_from_this()](beast::error_code ec, std::size_t = 0) {
    if (self->ws_) self->ws_->onWrite(ec);
  };
  switch (op.kind) {
    case WsOp::text:
      ws_.text(true);
      ws_.async_write(net::buffer(op.payload), done);
      break;
    case WsOp::ping:
      ws_.async_ping({}, [done](beast::error_code ec) { done(ec); });
      break;
    case WsOp::close:
      ws_.async_close(websocket::close_code::normal, [done](beast::error_code ec) { done(ec); });
      break;
  }
}

void WsChannel::onWrite(beast::error_code ec) {
  // Cancelling a pending wait completes it with an error code, so its handler leaves the socket
  // alone.
  writeTimer_.cancel();
  // Done before the closed check, so the waiter learns the result even when the connection is
  // ending.
  finishFront(!ec);
  bool closed;
  {
    std::lock_guard lk(shared_->mu);
    closed = shared_->closed;
  }
  if (ec || closed) {
    fail();
    writes_.clear();
    writing_ = false;
    return;
  }
  if (!writes_.empty()) return doWrite();
  writing_ = false;
}

void WsChannel::finishFront(bool ok) {
  if (writes_.empty()) return;
  WsOp op = std::move(writes_.front());
  writes_.pop_front();
  {
    std::lock_guard lk(shared_->mu);
    if (op.wait) {
      op.wait->done = true;
      op.wait->ok = ok;
    }
    if (op.counted) --shared_->queued;
  }
  shared_->cv.notify_all();
}

void WsChannel::fail() {
  std::function<void()> hook;
  bool detached;
  {
    std::lock_guard lk(shared_->mu);
    shared_->closed = true;
    detached = shared_->detached;
    // Reads and writes can both fail and lead here; taking the hook out under the lock makes it
    // run once at most.
    hook = std::move(shared_->onClosed);
    shared_->onClosed = nullptr;
  }
  shared_->cv.notify_all();
  // Nobody else ends a detached connection; a waiting handler does it itself otherwise.
  if (detached) s_.close();
  if (hook) hook();
}

}  // namespace corvanta::http
