// The socket server on 127.0.0.1 (port 0) inside the test process, spoken to with raw sockets
// and Beast's WebSocket client. Every wait is bounded; handlers that block are released by the
// test rather than by time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/recovery.h"
#include "platform/http/server.h"
#include "platform/log/logger.h"

namespace corvanta::http {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 5s;  // upper bound of any single wait in these tests

// A one-shot signal a handler can wait on, released by the test.
class Gate {
 public:
  // Sets the flag under the lock before notifying, so a waiter cannot check the flag, miss the
  // notification and then sleep. The gate never shuts again, so a wait that begins after open()
  // returns at once.
  void open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns true once the gate is open and false when the time runs out first. Handlers here
  // ignore the result, so one that is never released goes on after 5 s instead of blocking its
  // thread for good.
  bool wait(std::chrono::milliseconds d = std::chrono::duration_cast<std::chrono::milliseconds>(kWait)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return open_; });
  }
  bool isOpen() {
    std::lock_guard lk(mu_);
    return open_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct Reply {
  int status = 0;
  // A field that occurs twice keeps its last value, because response() assigns by name.
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  // The name must be given in lower case. An absent field and an empty one both give "", so tests
  // that must tell them apart have to look in `headers`.
  std::string header(const std::string& n) const {
    auto it = headers.find(n);
    return it == headers.end() ? "" : it->second;
  }
};

// A blocking client over one TCP connection with bounded reads.
class Conn {
 public:
  explicit Conn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // ADD_FAILURE marks the test as failed but lets it run on; later reads then end through their
    // own error paths.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect failed";
  }
  ~Conn() { closeNow(); }
  // Can be called more than once. Resetting the descriptor keeps the destructor from closing the
  // same number again after the process may have reused it for another socket.
  void closeNow() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Loops because the kernel may take just part of a large request. An error ends it quietly: a
  // server that refuses a request may close while the rest is still being sent, and the test then
  // judges the reply. MSG_NOSIGNAL turns SIGPIPE into an error return.
  void send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      s.remove_prefix(size_t(n));
    }
  }
  // Reads until `pred` holds for the bytes received or the wait bound passes; false on timeout or EOF first.
  bool readUntil(const std::function<bool(const std::string&)>& pred) {
    // One deadline covers all rounds, so a server that trickles bytes cannot stretch the wait
    // beyond 5 s.
    auto until = std::chrono::steady_clock::now() + kWait;
    // The predicate sees bytes left over from earlier reads before the socket is polled. A second
    // pipelined answer that came in together with the first is therefore found without waiting for
    // new data.
    while (!pred(buf_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) return false;
      char tmp[65536];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) {
        // A receive error, such as a reset, counts as the end of the connection too. The predicate
        // is asked once more after the flag is set, because closedByPeer() and the read-to-end
        // branch of response() wait for exactly this flag.
        eof_ = true;
        return pred(buf_);
      }
      buf_.append(tmp, size_t(n));
    }
    return true;
  }
  // True when the server closes the connection within the wait bound.
  bool closedByPeer() {
    // The predicate ignores the bytes, but they still collect in the buffer, so a test can check
    // afterwards through pending() what came before the close.
    readUntil([&](const std::string&) { return eof_; });
    return eof_;
  }
  // One response; bodies framed by Content-Length, chunked encoding or the end of the connection.
  std::optional<Reply> response(bool headOnly = false) {
    // Takes exactly one answer off the front of the buffer and leaves whatever follows for the
    // next call. Gives nullopt when the head or a framed body does not arrive in full; each
    // readUntil() inside has its own 5 s bound.
    if (!readUntil([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; })) return std::nullopt;
    size_t end = buf_.find("\r\n\r\n");
    Reply r;
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    // The status code sits at a fixed place: "HTTP/1.1 " is 9 characters long, and the next 3 are
    // the digits.
    r.status = std::atoi(head.substr(9, 3).c_str());
    // `pos` stands on the line break before the next field. For "HTTP/1.1 200 OK\r\nA: b" it is
    // 15, so the line starts at 17; no further break is found, the line is "A: b", the colon is at
    // 1 and the value starts at 3.
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& ch : name) ch = char(std::tolower(ch));
      // Skips the colon and one space, so it relies on the server writing "Name: value".
      r.headers[name] = line.substr(colon + 2);
      pos = next;
    }
    // These answers carry no body even when a Content-Length is present. Without this exit a HEAD
    // answer would wait for bytes that never come, or swallow the start of the next answer.
    if (headOnly || r.status == 304 || r.status == 204) return r;
    if (r.headers.count("content-length")) {
      size_t len = std::stoul(r.headers["content-length"]);
      if (!readUntil([&](const std::string& b) { return b.size() >= len; })) return std::nullopt;
      r.body = buf_.substr(0, len);
      buf_.erase(0, len);
    } else if (r.header("transfer-encoding") == "chunked") {
      for (;;) {
        if (!readUntil([](const std::string& b) { return b.find("\r\n") != std::string::npos; })) return std::nullopt;
        size_t le = buf_.find("\r\n");
        // Chunk sizes are hexadecimal: "1a" means 26 bytes.
        size_t n = std::stoul(buf_.substr(0, le), nullptr, 16);
        // A chunk takes up the size line, its line break, the data and a closing line break. For
        // "3\r\nabc\r\n", `le` is 1 and `n` is 3, so 8 bytes must be there. The final "0\r\n\r\n"
        // needs 5, which also removes the blank line that ends the body; trailer fields are not
        // handled.
        if (!readUntil([&](const std::string& b) { return b.size() >= le + 2 + n + 2; })) return std::nullopt;
        r.body += buf_.substr(le + 2, n);
        buf_.erase(0, le + 2 + n + 2);
        if (n == 0) break;
      }
    } else {
      // With neither kind of framing the body runs until the server closes. The result of the wait
      // is ignored, so after a timeout the body is whatever had arrived by then.
      readUntil([&](const std::string&) { return eof_; });
      r.body = std::move(buf_);
      buf_.clear();
    }
    return r;
  }
  // Gives write access on purpose: stream tests look at raw bytes here, and the "100 Continue"
  // test clears the interim answer before it reads the real one.
  std::string& pending() { return buf_; }

 private:
  int fd_ = -1;
  std::string buf_;
  bool eof_ = false;
};

// `extra` must be made of complete header lines, each ending in "\r\n"; the blank line that ends
// the head is added after it.
std::string get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: test\r\n" + extra + "\r\n";
}

class HttpServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so port() is read after listen() has succeeded. The
  // tests add their routes before they call this. serve() blocks, so it runs on its own thread and
  // its result is kept for TearDown.
  void start(ServerOptions opts = {}) {
    opts.host = "127.0.0.1";
    opts.port = 0;
    server_ = std::make_unique<Server>(router_, opts, *log::nop());
    auto st = server_->listen();
    ASSERT_TRUE(st) << st.error().message();
    port_ = server_->port();
    serving_ = std::async(std::launch::async, [this] { return server_->serve(); });
  }
  void TearDown() override {
    if (!server_) return;
    server_->shutdown(2s);
    // Some tests take the result of serve() themselves, which leaves the future invalid; a second
    // get() on it would be an error.
    if (serving_.valid()) {
      // A short test may shut down before serve() has begun; that is a clean stop too.
      auto st = serving_.get();
      EXPECT_TRUE(st || is(st.error(), ErrServerClosed)) << st.error().message();
    }
    server_.reset();
  }
  // /slow waits for `release` (counting itself in `blocked`); /fast answers at once.
  void addSlowAndFast(Gate& release, std::atomic<int>& blocked) {
    router_.handle("GET", "/slow", {[&](Ctx& c) {
                     ++blocked;
                     release.wait();
                     c.string(200, "slow");
                   }});
    router_.handle("GET", "/fast", {[](Ctx& c) { c.string(200, "fast"); }});
  }
  // Opens a new connection for the one request and closes it on return, so the result does not
  // depend on the state of a connection used earlier. HEAD requests are recognised by their first
  // word, as their answers have no body to wait for.
  std::optional<Reply> fetch(const std::string& request) {
    Conn c(port_);
    c.send(request);
    return c.response(request.starts_with("HEAD "));
  }

  // Declared before the server, and so destroyed after it.
  Router router_;
  std::unique_ptr<Server> server_;
  std::future<Status> serving_;
  int port_ = 0;
};

TEST_F(HttpServerTest, BlockedHandlersDoNotDelayOtherRequests) {
  Gate release;
  std::atomic<int> blocked{0};
  addSlowAndFast(release, blocked);
  ServerOptions opts;
  opts.minWorkers = 1;
  start(opts);

  // More blocked handlers than resident workers: the pool has to grow to answer /fast.
  std::vector<std::unique_ptr<Conn>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<Conn>(port_));
    slow.back()->send(get("/slow"));
  }
  // Polls for up to 2 s (200 times 10 ms) until all four handlers are really running; sending the
  // requests alone would not prove that the workers are taken.
  for (int i = 0; i < 200 && blocked < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(blocked, 4);

  auto fast = fetch(get("/fast"));
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->body, "fast");
  EXPECT_FALSE(release.isOpen());

  release.open();
  for (auto& c : slow) {
    auto r = c->response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "slow");
  }
}

TEST_F(HttpServerTest, HandlersBeyondTheWorkerCeilingAreAnsweredServerBusy) {
  Gate release;
  std::atomic<int> blocked{0};
  addSlowAndFast(release, blocked);
  // Quick routes answer on the I/O thread, so a full pool does not hold them up; their test
  // sees the request (here: its query) before the chain runs anywhere.
  router_.group("/").quick().GET("/quick", {[](Ctx& c) { c.string(200, "quick"); }});
  router_.group("/").quick([](const Ctx& c) { return c.query("inline") == "1"; }).GET("/maybe", {[](Ctx& c) {
    c.string(200, "maybe");
  }});
  ServerOptions opts;
  opts.minWorkers = 1;
  // Two blocked handlers use up this ceiling, so a further request that needs a worker has to be
  // refused rather than queued behind them.
  opts.maxWorkers = 2;
  start(opts);

  std::vector<std::unique_ptr<Conn>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::make_unique<Conn>(port_));
    slow.back()->send(get("/slow"));
  }
  for (int i = 0; i < 200 && blocked < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(blocked, 2);
  auto busy = fetch(get("/fast"));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, R"({"error":"server busy"})");
  EXPECT_EQ(busy->header("content-type"), "application/json; charset=utf-8");
  // The same route gives both results: with inline=1 its test lets it run on the I/O thread, with
  // inline=0 it needs a worker and meets the full pool.
  for (const auto& [target, status] : std::vector<std::pair<std::string, int>>{
           {"/quick", 200}, {"/maybe?inline=1", 200}, {"/maybe?inline=0", 503}}) {
    auto r = fetch(get(target));
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, status) << target;
  }

  release.open();
  for (auto& c : slow) EXPECT_EQ(c->response()->body, "slow");
  // The refusal was temporary: once the blocked handlers are done, the same route answers again.
  auto fast = fetch(get("/fast"));
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->body, "fast");
}

TEST_F(HttpServerTest, ClientDisconnectCancelsTheHandlersContext) {
  Gate entered;
  std::promise<std::string> reason;
  router_.handle("GET", "/wait", {[&](Ctx& c) {
                   entered.open();
                   // The sleep is tied to the request's context, so it ends early when the
                   // client's close cancels it; the reason is read straight after.
                   c.context().sleepFor(kWait);
                   reason.set_value(c.context().reason());
                 }});
  start();
  Conn c(port_);
  c.send(get("/wait"));
  ASSERT_TRUE(entered.wait());
  c.closeNow();
  auto f = reason.get_future();
  ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(f.get(), "context canceled");
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrderAndAreNoDisconnect) {
  Gate release;
  std::atomic<bool> cancelled{false};
  router_.handle("GET", "/first", {[&](Ctx& c) {
                   release.wait();
                   // Read after the release, when the second request has had time to arrive. Bytes
                   // that come in while a handler runs must not be taken for a client that left.
                   cancelled = c.context().cancelled();
                   c.string(200, "one");
                 }});
  router_.handle("GET", "/second", {[](Ctx& c) { c.string(200, "two"); }});
  start();
  Conn c(port_);
  // The second request arrives while the first handler runs; it must wait its turn.
  c.send(get("/first") + get("/second"));
  std::this_thread::sleep_for(50ms);
  release.open();
  auto a = c.response();
  auto b = c.response();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, "one");
  EXPECT_EQ(b->body, "two");
  EXPECT_FALSE(cancelled);
}

TEST_F(HttpServerTest, KeepAliveServesManyRequestsOnOneConnection) {
  router_.handle("GET", "/n", {[](Ctx& c) { c.string(200, c.query("i")); }});
  router_.handle("POST", "/echo", {[](Ctx& c) { c.data(201, "application/octet-stream", c.body()); }});
  // Far more than a socket buffer holds: the rest goes out after the handler's thread let go.
  std::string big(8 << 20, 'b');
  // Marks the start of each 4096-byte block with a letter that changes from block to block and
  // repeats after 26 (block 2 gets 'c', block 26 gets 'a' again), so a lost or swapped block is
  // likely to show in the comparison.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = char('a' + i / 4096 % 26);
  router_.handle("GET", "/big", {[&](Ctx& c) { c.data(200, "application/octet-stream", big); }});
  start();
  Conn c(port_);
  c.send(get("/big"));
  // Read late, so the rest of the answer is still being written when the server's periodic
  // sweep passes; the next request must still reach the session's own read.
  std::this_thread::sleep_for(600ms);
  auto large = c.response();
  ASSERT_TRUE(large);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 8 MiB.
  EXPECT_TRUE(large->body == big);
  for (int i = 0; i < 20; ++i) {
    c.send(get("/n?i=" + std::to_string(i)));
    auto r = c.response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, std::to_string(i));
  }
  // Two chunks, "abc" and "de", must reach the handler joined as "abcde", on the connection that
  // has already served the earlier requests.
  c.send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  auto r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "abcde");
  c.send("GET /n?i=x HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("connection"), "close");
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(HttpServerTest, RequestLimitsAndMalformedRequests) {
  std::atomic<int> calls{0};
  router_.handle("POST", "/upload", {[&](Ctx& c) {
                   ++calls;
                   c.noBody(204);
                 }});
  router_.handle("GET", "/ok", {[](Ctx& c) { c.string(200, "ok"); }});
  ServerOptions opts;
  // Small enough that 5000 declared bytes and a chunk of 0x7d0 (2000) bytes both exceed it, while
  // the 10-byte body at the end fits.
  opts.maxBodyBytes = 1024;
  start(opts);

  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  std::string bigChunk = std::string(2000, 'x');
  std::string manyFields = "GET /ok HTTP/1.1\r\nHost: t\r\n";
  // No line is longer than 12 bytes, but together the fields come to 118,890 bytes, so a check on
  // single lines would not catch them.
  for (int i = 0; i < 10000; ++i) {
    manyFields += "X-F";
    manyFields += std::to_string(i);
    manyFields += ": v\r\n";
  }
  manyFields += "\r\n";
  std::vector<Case> cases = {
      {"content-length over the limit",
       "POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x'), 413},
      {"chunked body over the limit",
       "POST /upload HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + bigChunk + "\r\n0\r\n\r\n",
       413},
      {"header block over 8 KiB", "GET /ok HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 431},
      {"10,000 small header fields in one write", manyFields, 431},
      {"garbage request line", "NOT HTTP AT ALL\r\n\r\n", 400},
      {"bad header line", "GET /ok HTTP/1.1\r\nHost: t\r\nNo colon here\r\n\r\n", 400},
      {"missing Host", "GET /ok HTTP/1.1\r\n\r\n", 400},
      {"bad escape in path", "GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"bad chunk size", "POST /upload HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
  };
  for (const auto& tc : cases) {
    // A new connection for each case, because the server is expected to close it after every one
    // of these refusals.
    Conn c(port_);
    c.send(tc.request);
    auto r = c.response();
    ASSERT_TRUE(r) << tc.name;
    EXPECT_EQ(r->status, tc.status) << tc.name;
    EXPECT_TRUE(c.closedByPeer()) << tc.name;
  }
  // The refused uploads must not have reached the handler, not even with part of their body.
  EXPECT_EQ(calls, 0);
  auto ok = fetch(get("/ok"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "ok");

  // A body within the limit still reaches the handler, also after "Expect: 100-continue".
  Conn c(port_);
  c.send("POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_TRUE(c.readUntil([](const std::string& b) { return b.find("100 Continue\r\n\r\n") != std::string::npos; }));
  // Drops the interim answer; otherwise response() would take its head for the final reply and
  // report status 100.
  c.pending().clear();
  c.send("0123456789");
  auto r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(calls, 1);
}

TEST_F(HttpServerTest, HeaderTimeoutClosesASilentConnection) {
  router_.handle("GET", "/ok", {[](Ctx& c) { c.string(200, "ok"); }});
  ServerOptions opts;
  // Well below the 5 s wait of closedByPeer(), so the close can be seen in time.
  opts.headerTimeout = 1s;
  start(opts);
  Conn c(port_);
  c.send("GET /ok HTTP/1.1\r\nHost:");
  EXPECT_TRUE(c.closedByPeer());
  // The connection is closed without any answer, not even an error status.
  EXPECT_TRUE(c.pending().empty());
}

TEST_F(HttpServerTest, ThrowingHandlerAnswers500AndTheServerGoesOn) {
  router_.handle("GET", "/boom", {[](Ctx& c) {
                   // This answer must be dropped: the client gets a 500 with an empty body, and
                   // the connection stays usable. No recovery middleware is mounted here, so the
                   // server itself has to catch the exception.
                   c.string(200, "partial");
                   throw std::runtime_error("kaboom");
                 }});
  router_.handle("GET", "/ok", {[](Ctx& c) { c.string(200, "ok"); }});
  start();
  Conn c(port_);
  c.send(get("/boom"));
  auto r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "");
  c.send(get("/ok"));
  r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
}

class TempFile {
 public:
  // Fills the file with bytes from a generator with a fixed seed, so each run sees the same
  // content. The process id and a counter keep the directories of parallel runs and of several
  // files in one run apart.
  explicit TempFile(size_t size, const std::string& name = "data.bin") {
    dir_ = std::filesystem::temp_directory_path() /
           ("corvanta_http_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    path_ = dir_ / name;
    std::mt19937 rng(42);
    content_.resize(size);
    for (auto& ch : content_) ch = char(rng());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a server can read it.
    std::ofstream(path_, std::ios::binary).write(content_.data(), std::streamsize(content_.size()));
  }
  ~TempFile() { std::filesystem::remove_all(dir_); }
  std::string path() const { return path_.string(); }
  const std::string& content() const { return content_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_, path_;
  std::string content_;
};

TEST_F(HttpServerTest, FileRangesGoOutByteForByteAndKeepTheConnection) {
  TempFile file(3 << 20);
  router_.handle("GET", "/file", {[&](Ctx& c) { c.serveFile(file.path()); }});
  router_.handle("HEAD", "/file", {[&](Ctx& c) { c.serveFile(file.path()); }});
  start();
  Conn c(port_);
  // Both ends of a range are included: 1000 to 2000999 is 2,000,000 bytes.
  c.send(get("/file", "Range: bytes=1000-2000999\r\n"));
  auto r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->header("content-range"), "bytes 1000-2000999/" + std::to_string(3 << 20));
  EXPECT_TRUE(r->body == file.content().substr(1000, 2000000));

  c.send(get("/file"));
  r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body == file.content());

  // Asks for the first 10 bytes and the last 5. Both parts come back in one body with separators
  // around them, so the test searches for the pieces instead of comparing the whole.
  c.send(get("/file", "Range: bytes=0-9,-5\r\n"));
  r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_NE(r->body.find(file.content().substr(0, 10)), std::string::npos);
  EXPECT_NE(r->body.find(file.content().substr(file.content().size() - 5)), std::string::npos);
  // Also proves that the length was announced: a chunked answer would have no such field, and
  // header() would give "".
  EXPECT_EQ(std::to_string(r->body.size()), r->header("content-length"));

  c.send("HEAD /file HTTP/1.1\r\nHost: t\r\n\r\n");
  r = c.response(true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("content-length"), std::to_string(3 << 20));
  // Nothing follows the HEAD answer: the next answer starts right away.
  c.send(get("/file", "Range: bytes=5-9\r\n"));
  r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, file.content().substr(5, 5));
}

TEST_F(HttpServerTest, EventStreamFlushesEachWrite) {
  Gate second, done;
  std::atomic<bool> laterWriteFailed{false};
  router_.handle("GET", "/events", {[&](Ctx& c) {
                   auto s = c.startStream(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
                   s->write("event:connected\ndata:{\"status\":\"ok\"}\n\n");
                   // Holds the second event back until the client has seen the first. If writes
                   // were buffered until the handler ended, the client's first wait would time
                   // out.
                   second.wait();
                   s->write("event:two\ndata:2\n\n");
                   // The client leaves; writes report it and the context ends.
                   c.context().sleepFor(kWait);
                   // A failure of either write is enough, because the system may still accept a
                   // first write after the other side has closed.
                   laterWriteFailed = !s->write("event:three\ndata:3\n\n") || !s->write("x");
                   done.open();
                 }});
  start();
  Conn c(port_);
  c.send(get("/events"));
  ASSERT_TRUE(
      c.readUntil([](const std::string& b) { return b.find("data:{\"status\":\"ok\"}\n\n") != std::string::npos; }));
  EXPECT_NE(c.pending().find("text/event-stream"), std::string::npos);
  EXPECT_NE(c.pending().find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_EQ(c.pending().find("event:two"), std::string::npos);
  second.open();
  ASSERT_TRUE(c.readUntil([](const std::string& b) { return b.find("event:two\ndata:2\n\n") != std::string::npos; }));
  c.closeNow();
  ASSERT_TRUE(done.wait());
  EXPECT_TRUE(laterWriteFailed);
}

TEST_F(HttpServerTest, WebSocketRoundTrip) {
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  std::promise<bool> handlerSawClose;
  router_.handle("GET", "/ws", {[&](Ctx& c) {
                   auto ws = c.upgradeWebSocket();
                   // A request without the upgrade headers ends here; the last part of the test
                   // checks that it is answered with 400.
                   if (!ws) return;
                   // A second thread sends while this one reads, as the event endpoint does.
                   std::thread pusher([ws] { ws->sendText("welcome"); });
                   // Joined before the first read, so "welcome" goes out ahead of any echo.
                   pusher.join();
                   while (auto msg = ws->read()) ws->sendText("echo:" + *msg);
                   handlerSawClose.set_value(true);
                 }});
  router_.handle("GET", "/ok", {[](Ctx& c) { c.string(200, "ok"); }});
  start();

  boost::asio::io_context ioc;
  websocket::stream<boost::asio::ip::tcp::socket> ws(ioc);
  ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)});
  ws.handshake("test", "/ws");
  beast::flat_buffer buf;
  ws.read(buf);
  EXPECT_EQ(beast::buffers_to_string(buf.data()), "welcome");
  // Beast appends each message to the buffer; without this the next read would leave
  // "welcomeecho:hello" in it.
  buf.consume(buf.size());
  bool pong = false;
  // Beast calls this from within a read, so the pong is noticed while the client reads the echo
  // below.
  ws.control_callback(
      [&](websocket::frame_type kind, beast::string_view) { pong = pong || kind == websocket::frame_type::pong; });
  ws.ping({});
  ws.write(boost::asio::buffer(std::string("hello")));
  ws.read(buf);
  EXPECT_EQ(beast::buffers_to_string(buf.data()), "echo:hello");
  EXPECT_TRUE(pong);
  ws.close(websocket::close_code::normal);
  auto f = handlerSawClose.get_future();
  ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);

  // A plain GET to the upgrade route is refused with 400.
  auto r = fetch(get("/ws"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
}

TEST_F(HttpServerTest, ShutdownWaitsForTheRequestInFlight) {
  Gate entered, release;
  router_.handle("GET", "/long", {[&](Ctx& c) {
                   entered.open();
                   release.wait();
                   c.string(200, "finished");
                 }});
  start();
  Conn idle(port_);  // an idle keep-alive connection is closed at once
  Conn busy(port_);
  busy.send(get("/long"));
  ASSERT_TRUE(entered.wait());
  auto shut = std::async(std::launch::async, [&] { return server_->shutdown(kWait); });
  EXPECT_TRUE(idle.closedByPeer());
  // Still waiting after 100 ms, although the idle connection is already gone: the request in
  // flight is what holds the shutdown up.
  EXPECT_EQ(shut.wait_for(100ms), std::future_status::timeout);
  release.open();
  auto r = busy.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "finished");
  EXPECT_EQ(r->header("connection"), "close");
  auto st = shut.get();
  EXPECT_TRUE(st) << st.error().message();
  // Takes the result of serve(), so TearDown finds the future invalid and skips it.
  EXPECT_TRUE(serving_.get());
  // New connections are refused once shut down.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}

TEST_F(HttpServerTest, ShutdownPastItsDeadlineFails) {
  Gate entered, release;
  router_.handle("GET", "/long", {[&](Ctx& c) {
                   entered.open();
                   release.wait();
                   c.noBody(204);
                 }});
  start();
  Conn busy(port_);
  busy.send(get("/long"));
  ASSERT_TRUE(entered.wait());
  auto st = server_->shutdown(100ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  release.open();
  // The answer shows that the handler has passed the gate, which is a local of this test and must
  // not be used after it returns.
  EXPECT_TRUE(busy.response());
}

TEST_F(HttpServerTest, OpenStreamsOutliveShutdownUntilTheServerIsDestroyed) {
  std::promise<std::string> ended;
  router_.handle("GET", "/events", {[&](Ctx& c) {
                   auto s = c.startStream(200, {{"Content-Type", "text/event-stream"}});
                   s->write("event:connected\ndata:{}\n\n");
                   // Blocks with no time limit until the context ends, so the handler depends on
                   // the server being destroyed below.
                   c.context().wait();
                   ended.set_value(c.context().reason());
                 }});
  start();
  Conn c(port_);
  c.send(get("/events"));
  ASSERT_TRUE(c.readUntil([](const std::string& b) { return b.find("data:{}") != std::string::npos; }));
  // An open stream is an active request: a graceful shutdown waits for it and gives up.
  auto st = server_->shutdown(100ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  // serve() ends cleanly even though the shutdown gave up on the open stream.
  EXPECT_TRUE(serving_.get());
  // Destroying the server is what ends the stream's context, so it has to come before the wait for
  // `ended`. TearDown then finds no server and returns at once.
  server_.reset();
  auto f = ended.get_future();
  ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(f.get(), "server closed");
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(HttpServerTest, UpgradedConnectionsDoNotHoldUpShutdown) {
  namespace websocket = boost::beast::websocket;
  std::promise<void> ended;
  router_.handle("GET", "/ws", {[&](Ctx& c) {
                   auto ws = c.upgradeWebSocket();
                   ASSERT_TRUE(ws);
                   ws->sendText("hi");
                   // Throws away what the client sends; the loop ends when the connection does.
                   while (ws->read()) {
                   }
                   EXPECT_FALSE(ws->sendText("after close"));
                   ended.set_value();
                 }});
  start();
  boost::asio::io_context ioc;
  websocket::stream<boost::asio::ip::tcp::socket> ws(ioc);
  ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)});
  ws.handshake("test", "/ws");
  boost::beast::flat_buffer buf;
  ws.read(buf);
  auto st = server_->shutdown(kWait);
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_TRUE(serving_.get());
  server_.reset();  // closes the upgraded connection; the handler's read ends
  auto f = ended.get_future();
  ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
  boost::beast::error_code ec;
  // The overload with an error code is used because this read is expected to fail, and the other
  // one would throw.
  ws.read(buf, ec);
  EXPECT_TRUE(ec);
}

TEST_F(HttpServerTest, ListenReportsAPortInUse) {
  start();
  ServerOptions opts;
  opts.host = "127.0.0.1";
  // The port the running server already holds, so the second listen() must fail and name the
  // cause.
  opts.port = port_;
  Server second(router_, opts, *log::nop());
  auto st = second.listen();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("address already in use"), std::string::npos) << st.error().message();
}

TEST_F(HttpServerTest, ClientAddressFollowsTrustedProxyRule) {
  router_.handle("GET", "/ip", {[](Ctx& c) { c.string(200, c.clientIP()); }});
  ServerOptions opts;
  opts.trustedProxies = {"10.0.0.0/8"};  // the loopback peer is not trusted
  start(opts);
  auto r = fetch(get("/ip", "X-Forwarded-For: 203.0.113.7\r\n"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "127.0.0.1");
}

}  // namespace
}  // namespace corvanta::http
