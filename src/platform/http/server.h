#pragma once
// The HTTP/1.1 server: accepts on a TCP port, reads requests on a few I/O threads, and runs
// each request's chain on a worker pool that grows while all workers are busy, so a handler
// that blocks (a playlist wait, a scan, an event stream) never delays other requests. Routes
// marked quick (Group::quick) answer on the I/O thread without that hand-off.
// Limits: request headers must arrive within headerTimeout; a body may pause for bodyTimeout
// at most, an answer the client does not read for writeTimeout, a kept-alive connection wait
// idleTimeout for its next request (each ends only its own connection, with a debug entry);
// bodies above maxBodyBytes are answered 413 before any handler runs; header size is bounded
// as Beast bounds it (8 KiB).
// Thread-safe: listen/serve/shutdown are called from the owning thread; shutdown may be called
// while serve() runs on another thread. Destroy the server after serve() has returned; the
// destructor cancels the contexts of requests still running and waits for their handlers.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/http/router.h"

namespace corvanta::log { class Logger; }

namespace corvanta::http {

inline constexpr int kMaxIoThreads = 8;

struct ServerOptions {
  std::string host = "0.0.0.0";
  int port = 8080;
  std::chrono::seconds headerTimeout{15};
  std::chrono::seconds bodyTimeout{30};
  std::chrono::seconds idleTimeout{60};
  // An answer (also a file, event stream or WebSocket) whose client accepts no byte for this
  // long while bytes wait is closed; a stream with nothing to send is not stalled.
  std::chrono::seconds writeTimeout{60};
  size_t maxBodyBytes = 1 << 20;
  // Addresses or CIDRs whose X-Forwarded-For / X-Real-IP are believed.
  std::vector<std::string> trustedProxies = {"127.0.0.1", "::1"};
  // 0: one per two cores, at least 2 and at most kMaxIoThreads.
  int ioThreads = 0;
  // Workers that stay even when idle; extra workers end after workerIdleTimeout without work.
  int minWorkers = 2;
  std::chrono::milliseconds workerIdleTimeout{30000};
  // Handlers running at once; a request beyond it is answered 503 {"error": "server busy"}.
  int maxWorkers = 256;
  // Open connections in all (0: no cap) and per peer address (0: no cap; trusted proxies are
  // exempt); a connection beyond either is closed as soon as it is accepted.
  size_t maxConns = 0;
  size_t maxConnsPerIp = 256;
};

// serve() was called after shutdown had begun (a stop that came before serving started).
inline const Error ErrServerClosed = Error::named("http: Server closed");

class Server {
 public:
  Server(const Router& router, ServerOptions opts, log::Logger& log);
  ~Server();
  // Binds and listens; fails with the system's reason (for example address already in use).
  Status listen();
  int port() const;  // the bound port (useful with port 0)
  // Serves until shutdown; returns an error only when serving failed for another reason, or
  // ErrServerClosed when shutdown came first.
  Status serve();
  // Stops accepting, closes idle connections, waits up to `deadline` for active exchanges.
  // Fails with "context deadline exceeded" when they did not finish in time.
  Status shutdown(std::chrono::milliseconds deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when ip lies in one of the addresses / CIDRs ("10.0.0.0/8", "::1").
bool ipInList(const std::string& ip, const std::vector<std::string>& list);

}  // namespace corvanta::http
