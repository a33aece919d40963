/*
 * Runs a real HTTP server on a loopback port and hands requests to a replaceable callback. The
 * constructor binds the port, then starts a thread that serves until the destructor shuts the
 * server down and joins it. Server workers and the test thread share the request list and the
 * callback, both under one mutex.
 */
#include "support/fake_http_service.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/log/logger.h"

namespace corvanta::testing {

struct FakeHttpService::Impl {
  mutable std::mutex mu;
  Responder responder;
  std::vector<RecordedRequest> requests;
  http::Router router;
  std::unique_ptr<http::Server> server;
  std::thread serving;

  // Returns a copy, so the callback runs with mu free: it can be slow, or call requests() or
  // setResponder() itself, without a deadlock.
  Responder current() const {
    std::lock_guard lk(mu);
    return responder;
  }
};

FakeHttpService::FakeHttpService(Responder responder) : impl_(std::make_unique<Impl>()) {
  impl_->responder = std::move(responder);
  // With no route registered, requests land here whatever their path.
  impl_->router.noRoute({[impl = impl_.get()](http::Ctx& c) {
    {
      std::lock_guard lk(impl->mu);
      impl->requests.push_back({c.method(), c.target(), c.path(), c.headers(), c.body()});
    }
    if (auto r = impl->current()) r(c);
    if (!c.written()) c.noBody(200);
  }});
  http::ServerOptions opts;
  opts.host = "127.0.0.1";
  opts.port = 0;
  opts.maxBodyBytes = 64 << 20;
  impl_->server = std::make_unique<http::Server>(impl_->router, opts, *log::nop());
  // Comes before the thread starts, so a throw here leaves no thread to join.
  if (!impl_->server->listen()) throw std::runtime_error("fake service: listen failed");
  impl_->serving = std::thread([s = impl_->server.get()] { (void)s->serve(); });
}

FakeHttpService::~FakeHttpService() {
  (void)impl_->server->shutdown(std::chrono::seconds(2));
  if (impl_->serving.joinable()) impl_->serving.join();
}

std::string FakeHttpService::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }
int FakeHttpService::port() const { return impl_->server->port(); }

void FakeHttpService::setResponder(Responder responder) {
  std::lock_guard lk(impl_->mu);
  impl_->responder = std::move(responder);
}

std::vector<RecordedRequest> FakeHttpService::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}

void FakeHttpService::clearRequests() {
  std::lock_guard lk(impl_->mu);
  impl_->requests.clear();
}

}  // namespace corvanta::testing
