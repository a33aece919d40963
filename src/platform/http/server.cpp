/*
 * Accepts TCP connections and spreads them over a few I/O threads, and manages the start and end
 * of those threads and of the worker pool. The listener lives on the first I/O thread, asks
 * ServerCore whether a peer may connect, registers the new session there and starts it. ServerCore
 * holds the state the threads share: open sessions, connections per address, and the count
 * shutdown waits on. serve() starts the threads and then only waits for a stop or a fatal accept
 * error. The threads go on after it returns, so open exchanges can finish, and end in the
 * destructor.
 */
#include "platform/http/server.h"

#include <signal.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <algorithm>
#include <thread>

#include "platform/http/ip.h"
#include "platform/log/logger.h"
#include "platform/http/server_session.h"

namespace corvanta::http {

namespace {

// The wait doubles from 5 ms over 10, 20 and so on to 640 ms, then stays at 1000 ms.
constexpr auto kAcceptBackoffMin = std::chrono::milliseconds(5);  // after a temporary accept failure
constexpr auto kAcceptBackoffMax = std::chrono::seconds(1);

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = char(s[0] + 32);
  return s;
}

// Failures of a single connection or passing shortages, after which accepting goes on; other
// errors end serve().
bool temporaryAcceptError(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::connection_aborted || ec == net::error::connection_reset || ec == net::error::try_again ||
         ec == net::error::interrupted || ec.value() == ENFILE || ec.value() == EPROTO || ec.value() == EPERM;
}

}  // namespace

// ---- ServerCore ----

ServerCore::ServerCore(const Router& r, ServerOptions o, log::Logger& l) : router(r), opts(std::move(o)), log(l) {
  // Half the cores: with more threads each wakes for fewer ready sockets and the process
  // spends its time switching (measured with bench/http).
  int ioThreads = opts.ioThreads > 0 ? opts.ioThreads
                                     : std::clamp(int(std::thread::hardware_concurrency()) / 2, 2, kMaxIoThreads);
  // hardware_concurrency() may return 0, which the clamp raises to 2; 6 cores give 3 threads and
  // 32 give 8. A count set in the options is taken without the clamp. The listener needs io[0], so
  // there must be at least one.
  for (int i = 0; i < ioThreads; ++i) io.push_back(std::make_unique<IoThread>());
  trustedProxies = std::make_shared<const IpMatcher>(opts.trustedProxies);
  // The bare pointer stays valid because trustedProxies keeps the matcher alive.
  trusted = [matcher = trustedProxies.get()](const std::string& ip) { return matcher->contains(ip); };
  WorkerPool::Options po;
  // Raising to 1 before the cast keeps a negative option from becoming a huge size_t. The minimum
  // is capped by the maximum: with maxWorkers 1 and minWorkers 2, both end up as 1.
  po.maxThreads = size_t(std::max(1, opts.maxWorkers));
  po.minThreads = std::min(po.maxThreads, size_t(std::max(1, opts.minWorkers)));
  po.idleTimeout = opts.workerIdleTimeout;
  pool = std::make_unique<WorkerPool>(po);
}

// On success the address has already been counted, so each admitted connection needs a later
// remove() with the same ip. Trusted addresses are not counted, and remove() copes with finding no
// entry for them.
bool ServerCore::admit(const std::string& ip) {
  std::lock_guard lk(mu);
  if (opts.maxConns && sessions.size() >= opts.maxConns) return false;
  if (opts.maxConnsPerIp && !trusted(ip)) {
    size_t& n = perIp[ip];
    if (n >= opts.maxConnsPerIp) return false;
    ++n;
  }
  return true;
}

// The map holds weak references, so being listed does not keep a session alive.
void ServerCore::add(const std::shared_ptr<Session>& s) {
  std::lock_guard lk(mu);
  sessions.emplace(s.get(), s);
  ++counted;
}

// Erasing an address at zero keeps perIp from growing with each peer ever seen. counted is left
// alone; uncount() lowers it separately.
void ServerCore::remove(Session* s, const std::string& ip) {
  std::lock_guard lk(mu);
  sessions.erase(s);
  if (auto it = perIp.find(ip); it != perIp.end() && --it->second == 0) perIp.erase(it);
  changed.notify_all();
}

// shutdown() sleeps on changed until counted is zero, so the notification is needed for it to
// return before its deadline.
void ServerCore::uncount() {
  std::lock_guard lk(mu);
  --counted;
  changed.notify_all();
}

// Returns strong references, so callers can post to the sessions after the lock is released;
// sessions already being destroyed are skipped.
std::vector<std::shared_ptr<Session>> ServerCore::snapshot() {
  std::vector<std::shared_ptr<Session>> out;
  std::lock_guard lk(mu);
  for (auto& [p, w] : sessions)
    if (auto s = w.lock()) out.push_back(std::move(s));
  return out;
}

// ---- Listener: accepts connections and starts a session for each on the next I/O thread ----

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  explicit Listener(ServerCore& core)
      : core_(core), acceptor_(core.io[0]->ioc), backoffTimer_(acceptor_.get_executor()) {}

  Status open(const std::string& host, int port) {
    beast::error_code ec;
    std::string shown = host + ":" + std::to_string(port);
    auto addr = net::ip::make_address(host.empty() ? "0.0.0.0" : host, ec);
    if (ec) return fail("listen tcp " + shown + ": invalid address");
    tcp::endpoint ep(addr, static_cast<unsigned short>(port));
    acceptor_.open(ep.protocol(), ec);
    if (ec) return fail("listen tcp " + shown + ": socket: " + lowerFirst(ec.message()));
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
    acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    // With host "::" the socket takes IPv4 clients as well, whatever the system's default is.
    if (addr.is_v6() && addr.to_v6().is_unspecified()) acceptor_.set_option(net::ip::v6_only(false), ec);
    acceptor_.bind(ep, ec);
    if (ec) return fail("listen tcp " + shown + ": bind: " + lowerFirst(ec.message()));
    acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen tcp " + shown + ": listen: " + lowerFirst(ec.message()));
    // Read back from the socket, since port 0 lets the system choose one.
    port_ = acceptor_.local_endpoint(ec).port();
    return ok();
  }

  int port() const { return port_; }

  void start(std::function<void(Error)> onFatal) {
    onFatal_ = std::move(onFatal);
    // Posted so that the acceptor is used on its own thread; the bound shared pointer keeps the
    // listener alive until then.
    net::post(acceptor_.get_executor(), beast::bind_front_handler(&Listener::doAccept, shared_from_this()));
  }

  // Closes the acceptor on the spot; only while no I/O thread runs.
  void closeNow() {
    beast::error_code ec;
    acceptor_.close(ec);
  }

  void stop() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->backoffTimer_.cancel();
      self->acceptor_.close(ec);
    });
  }

 private:
  void doAccept() {
    if (!acceptor_.is_open()) return;
    // The socket belongs to the chosen thread's io_context, while onAccept runs on the acceptor's
    // thread. Only one accept is pending at a time, so backoff_ needs no lock.
    IoThread& t = core_.nextThread();
    acceptor_.async_accept(t.ioc, [self = shared_from_this(), &t](beast::error_code ec, tcp::socket s) {
      self->onAccept(ec, std::move(s), t);
    });
  }

  void onAccept(beast::error_code ec, tcp::socket socket, IoThread& thread) {
    // An accept may have succeeded just before the close; its socket then closes as it goes out of
    // scope.
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;  // stop() closed the acceptor
    if (ec) {
      if (!temporaryAcceptError(ec)) {
        if (onFatal_) onFatal_(Error("accept: " + lowerFirst(ec.message())));
        return;
      }
      // Out of descriptors or similar: wait a little rather than spin.
      backoff_ =
          backoff_.count() ? std::min<std::chrono::milliseconds>(backoff_ * 2, kAcceptBackoffMax) : kAcceptBackoffMin;
      backoffTimer_.expires_after(backoff_);
      backoffTimer_.async_wait([self = shared_from_this()](beast::error_code tec) {
        // A cancelled timer reports an error, so stop() also ends the retries.
        if (!tec) self->doAccept();
      });
      return;
    }
    backoff_ = {};
    std::string ip = peerIPOf(socket);
    // shuttingDown is tested first, so that admit() does not count an address for which no session
    // will follow.
    if (core_.shuttingDown || !core_.admit(ip)) {
      if (!core_.shuttingDown) core_.log.debug("http connection refused", {{"ip", ip}});
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      auto s = std::make_shared<Session>(core_, thread, std::move(socket), std::move(ip));
      core_.add(s);
      s->run();
    }
    doAccept();
  }

  ServerCore& core_;
  tcp::acceptor acceptor_;
  net::steady_timer backoffTimer_;
  std::chrono::milliseconds backoff_{0};
  int port_ = 0;
  std::function<void(Error)> onFatal_;
};

// ---- Server ----

struct Server::Impl {
  std::unique_ptr<ServerCore> core;
  std::shared_ptr<Listener> listener;
  // Without a guard, run() would return as soon as its io_context had nothing to do.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::thread> threads;

  std::mutex mu;
  std::condition_variable cv;
  bool serving = false;
  bool stopServing = false;
  std::optional<Error> serveError;

  // stop() makes run() return even with work pending. Must not be called from an I/O thread, which
  // would then join itself.
  void stopThreads() {
    work.clear();
    for (auto& t : core->io) t->ioc.stop();
    for (auto& t : threads) t.join();
    threads.clear();
  }
};

Server::Server(const Router& router, ServerOptions opts, log::Logger& log) : impl_(std::make_unique<Impl>()) {
  impl_->core = std::make_unique<ServerCore>(router, std::move(opts), log);
}

Server::~Server() {
  auto& core = *impl_->core;
  core.shuttingDown = true;
  // Without threads, posted work would not run. Each session is closed on its own executor, and
  // the captured pointer keeps it alive until then.
  if (!impl_->threads.empty()) {
    if (impl_->listener) impl_->listener->stop();
    for (auto& s : core.snapshot()) net::post(s->executor(), [s] { s->forceClose(); });
  }
  // Handlers see cancelled contexts and failing sockets; wait for them while I/O still runs.
  core.pool.reset();
  if (!impl_->threads.empty()) impl_->stopThreads();
  // The listener refers to the core, and its acceptor to an io_context inside it, so it is
  // released first.
  impl_->listener.reset();
  impl_->core.reset();
}

Status Server::listen() {
  if (impl_->listener) return fail("server already listening");
  // Writes to a vanished client must fail with EPIPE, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Stored only after open() succeeds, so a failed listen() can be tried again.
  auto l = std::make_shared<Listener>(*impl_->core);
  if (auto st = l->open(impl_->core->opts.host, impl_->core->opts.port); !st) return st;
  impl_->listener = std::move(l);
  return ok();
}

int Server::port() const { return impl_->listener ? impl_->listener->port() : 0; }

Status Server::serve() {
  if (!impl_->listener) {
    if (auto st = listen(); !st) return st;
  }
  auto& core = *impl_->core;
  {
    // Under the lock, so that a concurrent shutdown sees either no threads or all of them.
    std::lock_guard lk(impl_->mu);
    if (impl_->serving) return fail("server already serving");
    if (impl_->stopServing || core.shuttingDown) return fail(ErrServerClosed);
    impl_->serving = true;
    for (auto& t : core.io) {
      impl_->work.push_back(net::make_work_guard(t->ioc));
      net::post(t->ioc, [th = t.get()] { th->startSweeping(); });
      impl_->threads.emplace_back([th = t.get()] { th->ioc.run(); });
    }
  }
  // Called on an I/O thread; those are joined before Impl is destroyed, so the bare pointer holds.
  impl_->listener->start([impl = impl_.get()](Error err) {
    std::lock_guard lk(impl->mu);
    impl->serveError = std::move(err);
    impl->cv.notify_all();
  });
  std::unique_lock lk(impl_->mu);
  impl_->cv.wait(lk, [&] { return impl_->stopServing || impl_->serveError.has_value(); });
  // A requested stop wins over an accept error that arrived as well.
  if (impl_->serveError && !impl_->stopServing) return fail(*impl_->serveError);
  return ok();
}

Status Server::shutdown(std::chrono::milliseconds deadline) {
  auto& core = *impl_->core;
  auto until = std::chrono::steady_clock::now() + deadline;
  core.shuttingDown = true;
  bool running;
  {
    std::lock_guard lk(impl_->mu);
    impl_->stopServing = true;
    running = impl_->serving;
    impl_->cv.notify_all();
  }
  // No thread would run a posted close, so the acceptor is closed directly; a later serve() sees
  // stopServing and refuses.
  if (!running) {
    if (impl_->listener) impl_->listener->closeNow();
    return ok();
  }
  impl_->listener->stop();
  for (auto& s : core.snapshot()) net::post(s->executor(), [s] { s->closeIfIdle(); });
  std::unique_lock lk(core.mu);
  // The deadline was fixed on entry, so the steps above use up part of it. On a timeout the
  // remaining sessions stay open until the destructor force-closes them.
  if (!core.changed.wait_until(lk, until, [&] { return core.counted == 0; })) return fail("context deadline exceeded");
  return ok();
}

}  // namespace corvanta::http
