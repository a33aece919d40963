/*
 * Runs a request through a router with no socket involved. perform dispatches a Ctx backed by a
 * MemoryTransport; file and stream answers are collected in the transport and copied out by
 * finish, while buffered ones are read back from the Ctx. Stream writes land in a StreamLog that
 * the transport and its writers own jointly, so a writer kept by a handler still has a valid log
 * after perform has returned.
 */
#include "platform/http/test_client.h"

#include <unistd.h>

#include <mutex>

#include "platform/http/answer.h"
#include "platform/http/ip.h"

namespace corvanta::http {

namespace {

// mu guards writes and open; limit and ctx are set before the first writer is made.
struct StreamLog {
  std::mutex mu;
  std::vector<std::string> writes;
  size_t limit;
  bool open = true;
  Context ctx = Context::background();
};

class MemoryStream final : public StreamWriter {
 public:
  explicit MemoryStream(std::shared_ptr<StreamLog> log) : log_(std::move(log)) {}
  bool write(std::string_view bytes) override {
    bool leave = false;
    {
      std::lock_guard lk(log_->mu);
      if (!log_->open) return false;
      log_->writes.emplace_back(bytes);
      // The write that reaches the limit is still kept and returns true. With a limit of 3, the
      // third write closes the stream and the fourth returns false.
      leave = log_->writes.size() >= log_->limit;
      if (leave) log_->open = false;
    }
    // Cancelling after mu is released lets code that reacts to it call write without finding the
    // lock held here.
    if (leave) log_->ctx.cancel();
    return true;
  }

 private:
  std::shared_ptr<StreamLog> log_;
};

class MemoryTransport final : public Transport {
 public:
  MemoryTransport(size_t streamLimit, Context ctx) {
    stream_ = std::make_shared<StreamLog>();
    stream_->limit = streamLimit;
    stream_->ctx = std::move(ctx);
  }

  bool sendFile(int status, const Headers& headers, int fd, const std::vector<FilePart>& parts,
                const std::string& trailer, bool headOnly) override {
    // Tells perform to take the answer from the transport rather than from the Ctx, even if
    // reading the file fails later.
    used_ = true;
    status_ = status;
    headers_ = headers;
    if (headOnly) return true;
    for (const auto& p : parts) {
      body_ += p.header;
      std::string chunk(size_t(p.length), '\0');
      int64_t done = 0;
      // pread may return less than asked, hence the loop. If the file ends early, the part's
      // header is already in the body but none of its file bytes are.
      while (done < p.length) {
        ssize_t n = ::pread(fd, chunk.data() + done, size_t(p.length - done), p.offset + done);
        if (n <= 0) return false;
        done += n;
      }
      body_ += chunk;
    }
    body_ += trailer;
    return true;
  }

  std::shared_ptr<StreamWriter> startStream(int status, const Headers& headers) override {
    used_ = true;
    status_ = status;
    headers_ = headers;
    return std::make_shared<MemoryStream>(stream_);
  }

  std::shared_ptr<WebSocket> upgradeWebSocket(const Ctx&) override { return nullptr; }

  void finish(TestResponse& r) {
    // A handler's thread may still be writing. Closing the log under the lock fixes the list of
    // writes, so body and writes agree.
    std::lock_guard lk(stream_->mu);
    stream_->open = false;
    r.status = status_;
    r.headers = headers_;
    r.body = body_;
    r.writes = stream_->writes;
    for (const auto& w : r.writes) r.body += w;
  }
  bool used() const { return used_; }

 private:
  bool used_ = false;
  int status_ = 0;
  Headers headers_;
  std::string body_;
  std::shared_ptr<StreamLog> stream_;
};

}  // namespace

std::string TestResponse::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string() : it->second;
}

TestResponse perform(const Router& router, const TestRequest& req) {
  Context ctx = Context::withCancel(req.context);
  MemoryTransport transport(req.maxStreamWrites, ctx);
  Ctx c(req.method, req.target, req.headers, req.body, req.peer, ctx, &transport);
  // Shared ownership keeps the matcher alive for as long as the callback that uses it.
  auto trusted = std::make_shared<IpMatcher>(req.trustedProxies);
  c.setTrustedProxy([trusted](const std::string& ip) { return trusted->contains(ip); });
  // As the server does: a quick route's test may keep what it found for the chain.
  router.runsInline(c);
  dispatchGuarded(router, c);
  ctx.cancel();

  TestResponse r;
  if (transport.used()) {
    transport.finish(r);
    return r;
  }
  r.status = c.status();
  r.headers = c.responseHeaders();
  if (auto sniffed = sniffedContentType(c); !sniffed.empty()) r.headers.emplace("Content-Type", std::string(sniffed));
  if (answerHasLength(r.status)) {
    // A length set by the handler gives way to the real body size. For HEAD, a 5-byte body yields
    // a Content-Length of 5 and an empty r.body.
    r.headers.erase("Content-Length");
    r.headers.emplace("Content-Length", std::to_string(c.responseBody().size()));
    if (req.method != "HEAD") r.body = c.responseBody();
  }
  return r;
}

// Context, stream limit and trusted proxies keep their TestRequest defaults.
TestResponse perform(const Router& router, std::string method, std::string target, Headers headers, std::string body,
                     std::string peer) {
  TestRequest req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.headers = std::move(headers);
  req.body = std::move(body);
  req.peer = std::move(peer);
  return perform(router, req);
}

}  // namespace corvanta::http
