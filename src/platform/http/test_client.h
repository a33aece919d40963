#pragma once
// In-process requests for API tests: runs a request through a Router with a memory transport
// and returns what a client would have received. Files are read into the body, a stream's
// writes are collected until the handler returns, WebSocket upgrades are refused (400).
// Buffered answers get the Content-Length and Content-Type the socket server would add.
// Each call is independent; calls may run concurrently on different threads.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/http/ctx.h"
#include "platform/http/router.h"

namespace corvanta::http {

struct TestResponse {
  int status = 0;
  Headers headers;
  std::string body;
  std::vector<std::string> writes;                  // each write() of a stream, in order
  std::string header(std::string_view name) const;  // first value; empty if absent
};

struct TestRequest {
  std::string method = "GET";
  std::string target = "/";
  Headers headers;
  std::string body;
  std::string peer = "127.0.0.1:40000";
  // Cancel it from another thread to act as a client that goes away.
  Context context = Context::background();
  // A stream's client leaves after this many writes: the request context is cancelled and
  // later writes return false, so handlers that wait for their context end.
  size_t maxStreamWrites = std::numeric_limits<size_t>::max();
  // Peers whose forwarded headers are believed (the server's default list).
  std::vector<std::string> trustedProxies = {"127.0.0.1", "::1"};
};

TestResponse perform(const Router& router, const TestRequest& request);
TestResponse perform(const Router& router, std::string method, std::string target, Headers headers = {},
                     std::string body = {}, std::string peer = "127.0.0.1:40000");

}  // namespace corvanta::http
