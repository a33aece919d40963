#pragma once
// Internal to the socket server: the state every connection shares (ServerCore), the
// per-connection Session, the Transport a Session offers its Ctx, and the WebSocket channel of
// an upgraded Session.
//
// Threading: each I/O thread runs its own io_context, and a connection lives on one of them for
// good; that thread is the session's strand. A Session's members are touched there, except
// for the exchange members (parser_ after parsing, ctx_, head_, keepAlive_, transport_), which
// belong to the worker running the chain between onRequest and onHandled; the hand-over in
// each direction is a post, so the two sides never overlap. A quick route (Group::quick) runs
// its chain on the strand itself, between the same two points. The socket descriptor is closed only on the strand and
// only when no exchange runs, so a worker writing a file or a stream to it can never hit a
// reused descriptor; to interrupt a worker the strand shuts the socket down instead.
//
// After the chain has returned, the strand alone drives what is left of a taken-over answer
// (State::streaming): the rest of a file, a detached event stream, a detached WebSocket. Other
// threads only queue bytes for those (under the stream's lock, which close() also takes before
// the descriptor goes), so a stream or WebSocket waiting for events costs no thread.
#include <utility>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/http/request_parser.h"
#include "platform/http/server.h"
#include "platform/http/socket_io.h"
#include "platform/http/worker_pool.h"

namespace corvanta::http {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

class Session;
class IpMatcher;

// The peer's address as text (IPv4-mapped IPv6 addresses in their IPv4 form); "unknown" when
// the socket has none.
std::string peerIPOf(const tcp::socket& s);

// An io_context with the thread that runs it, and the sessions living there. Read time limits
// are enforced by one sweep a quarter second rather than a timer per read.
struct IoThread {
  IoThread() : ioc(1), sweepTimer(ioc) {}
  void startSweeping();
  void sweep();

  net::io_context ioc;
  net::steady_timer sweepTimer;
  std::vector<std::weak_ptr<Session>> sessions;  // touched on this thread only
};

struct ServerCore {
  ServerCore(const Router& r, ServerOptions o, log::Logger& l);

  const Router& router;
  const ServerOptions opts;
  log::Logger& log;
  std::shared_ptr<const IpMatcher> trustedProxies;
  // Holds a plain pointer to the list above, so that copying it into every request's Ctx
  // allocates nothing.
  std::function<bool(const std::string&)> trusted;
  std::atomic<bool> shuttingDown{false};
  std::unique_ptr<WorkerPool> pool;

  // Live sessions, for shutdown; `counted` are the connections a graceful shutdown waits for
  // (upgraded WebSocket connections are not among them).
  std::mutex mu;
  std::condition_variable changed;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  size_t counted = 0;
  std::unordered_map<std::string, size_t> perIp;  // open connections by peer address

  // Counts a new connection from `ip` against the caps; false when it must be refused.
  bool admit(const std::string& ip);
  void add(const std::shared_ptr<Session>& s);
  void remove(Session* s, const std::string& ip);  // also gives back what admit counted
  void uncount();
  std::vector<std::shared_ptr<Session>> snapshot();

  // One per I/O thread; connections are spread over them in turn.
  IoThread& nextThread() { return *io[next++ % io.size()]; }
  std::atomic<size_t> next{0};

  // Declared last so they are destroyed first: their pending handlers own the sessions, whose
  // destructors still use the registry above.
  std::vector<std::unique_ptr<IoThread>> io;
};

// What an upgraded connection's handle and its strand share.
struct WsShared {
  std::mutex mu;
  std::condition_variable cv;
  bool handshakeDone = false;
  bool closed = false;
  std::deque<std::string> inbox;
  bool readPaused = false;
  // Detached (WebSocket::detach): callbacks instead of waiting callers.
  bool detached = false;
  std::function<void(std::string)> onMessage;
  std::function<void()> onClosed;  // taken (and so run once) when the channel closes
  std::chrono::steady_clock::duration pingEvery{};
  size_t queued = 0;  // sends of a detached channel not yet finished
};

struct WsOp {
  enum Kind { text, ping, close } kind;
  std::string payload;
  struct Wait {
    bool done = false;
    bool ok = false;
  };
  std::shared_ptr<Wait> wait;  // null for a detached channel's sends
  bool counted = false;        // counted in WsShared::queued
};

// Strand-owned WebSocket state of an upgraded Session.
class WsChannel {
 public:
  WsChannel(Session& s, std::shared_ptr<WsShared> shared);
  void start(beast::http::request<beast::http::empty_body> req);
  void enqueue(WsOp op);
  void resumeRead();
  void fail();  // marks the channel closed and releases every waiter
  void onDetached();
  void tick(std::chrono::steady_clock::time_point now);  // pings of a detached channel

 private:
  void onAccept(beast::error_code ec);
  void doRead();
  void onRead(beast::error_code ec, std::size_t n);
  void doWrite();
  void onWrite(beast::error_code ec);
  void finishFront(bool ok);

  Session& s_;
  std::shared_ptr<WsShared> shared_;
  beast::websocket::stream<tcp::socket&> ws_;
  beast::flat_buffer readBuf_;
  std::deque<WsOp> writes_;
  bool writing_ = false;
  net::steady_timer writeTimer_;
  std::chrono::steady_clock::time_point nextPing_ = std::chrono::steady_clock::time_point::max();
};

class SessionTransport final : public Transport {
 public:
  explicit SessionTransport(Session& s) : s_(s) {}
  void begin();
  void end();  // ends a stream (last chunk) or closes a WebSocket; worker thread
  bool reusable() const { return reusable_; }
  bool broken() const { return broken_; }  // the connection cannot carry another byte
  void markBroken() { broken_ = true; }
  // What is left for the strand once the chain has returned.
  bool hasFile() const { return file_ != nullptr; }
  bool detachedStream() const;
  bool detachedWebSocket() const;
  // Strand side of a detached stream and of a file.
  void flushStream();
  void driveFile();
  // Marks a detached stream closed (no more writes reach the descriptor) and hands back its
  // close hook; the caller runs it once no lock is held.
  std::function<void()> closeStream();
  void dropFile() { file_.reset(); }
  // Bytes are waiting for the client and none has been taken for `limit`.
  bool stalled(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration limit);

  bool sendFile(int status, const Headers& headers, int fd, const std::vector<FilePart>& parts,
                const std::string& trailer, bool headOnly) override;
  std::shared_ptr<StreamWriter> startStream(int status, const Headers& headers) override;
  std::shared_ptr<WebSocket> upgradeWebSocket(const Ctx& req) override;

  struct StreamState;

 private:
  bool closingAfter(const Headers& headers) const;

  Session& s_;
  bool reusable_ = false;
  bool broken_ = false;
  std::shared_ptr<StreamState> stream_;
  std::shared_ptr<WsShared> ws_;
  std::shared_ptr<WebSocket> wsHandle_;
  std::unique_ptr<FileTransfer> file_;
  std::chrono::steady_clock::time_point fileProgress_{};
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServerCore& core, IoThread& thread, tcp::socket&& socket, std::string ip);
  ~Session();
  void run();
  net::any_io_executor executor() { return socket_.get_executor(); }
  SessionTransport& transport() { return transport_; }
  // Called by the sweep on the I/O thread: arms the read-ahead of a long exchange and cancels
  // a read that is past its deadline.
  void tick(std::chrono::steady_clock::time_point now);
  // Strand-side requests from the server.
  void closeIfIdle();
  void forceClose();

 private:
  friend class SessionTransport;
  friend class WsChannel;
  friend class WsHandle;
  enum class State { idle, reading, active, streaming, closed };

  void doIdle();
  void onIdle(beast::error_code ec, std::size_t n);
  void doReadHeader();
  void onReadHeader(beast::error_code ec, std::size_t n);
  void doReadBody();
  void onReadBody(beast::error_code ec, std::size_t n);
  void onReadError(beast::error_code ec);
  void onRequest();
  void runExchange();    // worker thread, or the strand itself for a quick route
  void prepareAnswer();  // worker thread
  void onHandled();
  void finishExchange();
  void onWrite(beast::error_code ec, std::size_t n);
  void writeRest();
  void startStreaming();  // the strand takes over what the chain left running
  void endStreaming();    // the file went out: next request or close
  void doStreamRead();
  void startWatch();
  void onWatch(beast::error_code ec, std::size_t n);
  void replyError(int status, std::string_view detail);
  void reply(int status, std::string_view contentType, const std::string& body);
  void doLinger();
  void doDrain();
  void startUpgrade(beast::http::request<beast::http::empty_body> req, std::shared_ptr<WsShared> shared);
  void close();
  void shutdownSocket();

  ServerCore& core_;
  IoThread& thread_;
  tcp::socket socket_;
  int fd_;
  // When the pending I/O gives up (header time limit, error answer, linger); max() when it
  // never does. IoThread::sweep cancels the socket's operations once it has passed.
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::string ip_;    // the peer's address, as admit() counted it
  std::string peer_;  // "ip:port"
  beast::flat_buffer buffer_;
  State state_ = State::idle;
  bool counted_ = true;
  uint64_t served_ = 0;  // requests taken on this connection

  // The exchange in progress.
  std::optional<RequestParser> parser_;
  Context exchangeCtx_ = Context::background();
  std::optional<Ctx> ctx_;
  bool keepAlive_ = true;
  bool http10_ = false;
  bool sendBody_ = false;
  std::string head_;      // serialised status line and headers, reused between answers
  std::size_t sent_ = 0;  // bytes of head_ + body the worker already wrote
  SessionTransport transport_;

  // Read-ahead while a handler runs: notices the client leaving and keeps pipelined bytes.
  std::array<char, 4096> watchBuf_{};
  bool watchPending_ = false;
  bool watchArmed_ = false;  // the sweep has started the read-ahead for this exchange
  // Between onRequest and onHandled. The read-ahead runs only then: afterwards the rest of an
  // answer may still be going out, and the next read is the session's own.
  bool handlerRunning_ = false;
  bool watchStop_ = false;   // on_handled waits for the watch read to finish
  bool readClosed_ = false;
  bool upgraded_ = false;
  bool closeAfterExchange_ = false;  // close() was asked for while the exchange ran

  std::string errorReply_;
  std::unique_ptr<WsChannel> ws_;
};

}  // namespace corvanta::http
