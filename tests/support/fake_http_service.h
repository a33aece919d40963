#pragma once
// A stand-in for an outside HTTP service (a metadata provider, a download client's web API, a
// chat-completions endpoint, ...): it listens on 127.0.0.1 on a free port, records every
// request, and answers through a responder the test sets (by default 200 with an empty body).
// Stopped and joined by its destructor. Thread-safe: the responder runs on server workers, the
// test reads requests() from its own thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/ctx.h"

namespace corvanta::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // decoded path
  http::Headers headers;
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class FakeHttpService {
 public:
  using Responder = std::function<void(http::Ctx&)>;
  explicit FakeHttpService(Responder responder = {});
  ~FakeHttpService();
  FakeHttpService(const FakeHttpService&) = delete;
  FakeHttpService& operator=(const FakeHttpService&) = delete;

  std::string baseUrl() const;  // "http://127.0.0.1:<port>"
  int port() const;
  void setResponder(Responder responder);
  std::vector<RecordedRequest> requests() const;
  void clearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvanta::testing
