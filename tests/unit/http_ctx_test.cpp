// Request parsing, query decoding, the client address rule, answers and recovery of Ctx.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "platform/http/ctx.h"
#include "platform/http/recovery.h"

#include "platform/http/router.h"
#include "platform/http/test_client.h"
#include "support/log_recorder.h"

namespace corvanta::http {
namespace {

Ctx makeCtx(std::string target, Headers h = {}, std::string peer = "127.0.0.1:40000") {
  return Ctx("GET", std::move(target), std::move(h), "", std::move(peer), Context::background(), nullptr);
}

TEST(CtxTarget, SplitsAndDecodesThePath) {
  struct Case {
    std::string target, path, rawPath, rawQuery;
  };
  const std::vector<Case> cases = {
      {"/api/media?limit=10", "/api/media", "/api/media", "limit=10"},
      {"/files/a%20b/c%2Fd?x", "/files/a b/c/d", "/files/a%20b/c%2Fd", "x"},
      {"/plus+stays", "/plus+stays", "/plus+stays", ""},
      {"/%E4%B8%AD", "/\xE4\xB8\xAD", "/%E4%B8%AD", ""},
      {"/?a=1", "/", "/", "a=1"},
      {"http://example.com:8080/x/y?z=1", "/x/y", "/x/y", "z=1"},
      {"http://example.com", "/", "/", ""},
  };
  for (const auto& tc : cases) {
    auto c = makeCtx(tc.target);
    SCOPED_TRACE(tc.target);
    EXPECT_EQ(c.path(), tc.path);
    EXPECT_EQ(c.rawPath(), tc.rawPath);
    EXPECT_EQ(c.rawQuery(), tc.rawQuery);
  }
}

TEST(CtxQuery, DecodesLikeAFormQuery) {
  struct Case {
    std::string query, key;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"a=1&b=2", "b", "2"},
      {"q=hello+world", "q", "hello world"},
      {"q=a%2Bb%26c", "q", "a+b&c"},
      {"q=%E4%B8%AD%E6%96%87", "q", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"a=1&a=2", "a", "1"},
      {"flag&x=1", "flag", ""},
      {"k=", "k", ""},
      {"a=b=c", "a", "b=c"},
      {"na%6De=v", "name", "v"},
      {"a=1;b=2", "a", std::nullopt},    // a pair with a semicolon is dropped
      {"a=%zz&b=2", "a", std::nullopt},  // so is one with a bad escape
      {"a=%zz&b=2", "b", "2"},
      {"&&a=1&&", "a", "1"},
      {"", "a", std::nullopt},
      {"A=1", "a", std::nullopt},  // keys are case-sensitive
  };
  for (const auto& tc : cases) {
    auto c = makeCtx("/x?" + tc.query);
    SCOPED_TRACE(tc.query + " [" + tc.key + "]");
    EXPECT_EQ(c.queryOpt(tc.key), tc.value);
    EXPECT_EQ(c.query(tc.key), tc.value.value_or(""));
  }
}

TEST(CtxClientIP, BelievesForwardedHeadersOnlyFromTrustedPeers) {
  struct Case {
    const char* name;
    std::string peer;
    std::vector<std::string> trusted;
    Headers headers;
    std::string expect;
  };
  const std::vector<std::string> loopback = {"127.0.0.1", "::1"};
  const std::vector<Case> cases = {
      // The proxy appended the address it saw; what the client put in front is its own choice.
      {"rightmost address", "127.0.0.1:5000", loopback, {{"X-Forwarded-For", "203.0.113.5, 10.0.0.1"}}, "10.0.0.1"},
      {"trusted proxies on the right skipped",
       "127.0.0.1:5000",
       {"127.0.0.1", "10.0.0.0/8"},
       {{"X-Forwarded-For", "6.6.6.6, 203.0.113.5, 10.0.0.2, 10.0.0.1"}},
       "203.0.113.5"},
      {"repeated headers read in order",
       "127.0.0.1:5000",
       {"127.0.0.1", "10.0.0.0/8"},
       {{"X-Forwarded-For", "203.0.113.5"}, {"X-Forwarded-For", "10.0.0.1"}},
       "203.0.113.5"},
      {"every entry trusted", "127.0.0.1:5000", {"127.0.0.1", "10.0.0.0/8"}, {{"X-Forwarded-For", "10.0.0.3"}}, "10.0.0.3"},
      {"garbage where the client would be",
       "127.0.0.1:5000",
       loopback,
       {{"X-Forwarded-For", "203.0.113.5, junk"}, {"X-Real-IP", "198.51.100.9"}},
       "198.51.100.9"},
      {"spaces trimmed", "127.0.0.1:5000", loopback, {{"X-Forwarded-For", "  198.51.100.2 "}}, "198.51.100.2"},
      {"real ip when no forwarded", "127.0.0.1:5000", loopback, {{"X-Real-IP", "198.51.100.9"}}, "198.51.100.9"},
      {"forwarded before real ip",
       "127.0.0.1:5000",
       loopback,
       {{"X-Real-IP", "198.51.100.9"}, {"X-Forwarded-For", "203.0.113.5"}},
       "203.0.113.5"},
      {"garbage forwarded falls to real ip",
       "127.0.0.1:5000",
       loopback,
       {{"X-Forwarded-For", "unknown"}, {"X-Real-IP", "198.51.100.9"}},
       "198.51.100.9"},
      {"no headers", "127.0.0.1:5000", loopback, {}, "127.0.0.1"},
      {"untrusted peer", "192.0.2.1:5000", loopback, {{"X-Forwarded-For", "203.0.113.5"}}, "192.0.2.1"},
      {"untrusted peer, real ip", "192.0.2.1:5000", loopback, {{"X-Real-IP", "203.0.113.5"}}, "192.0.2.1"},
      {"ipv6 peer", "[::1]:5000", loopback, {{"X-Forwarded-For", "2001:db8::1"}}, "2001:db8::1"},
      {"ipv6 untrusted", "[2001:db8::9]:5000", loopback, {{"X-Forwarded-For", "203.0.113.5"}}, "2001:db8::9"},
      {"trusted block", "10.1.2.3:1", {"10.0.0.0/8"}, {{"x-real-ip", "203.0.113.7"}}, "203.0.113.7"},
      {"empty trust list", "127.0.0.1:1", {}, {{"X-Forwarded-For", "203.0.113.5"}}, "127.0.0.1"},
  };
  Router r;
  r.handle("GET", "/ip", {[](Ctx& c) { c.string(200, c.clientIP() + "|" + c.peerIP()); }});
  for (const auto& tc : cases) {
    TestRequest req;
    req.target = "/ip";
    req.peer = tc.peer;
    req.trustedProxies = tc.trusted;
    req.headers = tc.headers;
    auto resp = perform(r, req);
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(resp.body.substr(0, resp.body.find('|')), tc.expect);
  }
  EXPECT_EQ(perform(r, "GET", "/ip", {}, {}, "[2001:db8::1]:443").body, "2001:db8::1|2001:db8::1");
}

TEST(CtxAnswers, FirstStatusWinsAndBodiesAppend) {
  Router r;
  r.handle("GET", "/twice", {[](Ctx& c) {
             c.setHeader("content-type", "text/csv");
             c.string(201, "a,");
             c.json(500, json::Json::array({1}));
           }});
  auto resp = perform(r, "GET", "/twice");
  EXPECT_EQ(resp.status, 201);
  EXPECT_EQ(resp.body, "a,[1]");
  EXPECT_EQ(resp.header("Content-Type"), "text/csv");  // a type set by the handler is kept
  EXPECT_EQ(resp.header("Content-Length"), "5");
}

TEST(CtxAnswers, RedirectMakesRelativeLocationsAbsolute) {
  struct Case {
    std::string method, path, location, expect;
  };
  const std::vector<Case> cases = {
      {"GET", "/a/b/c", "../x", "/a/x"},
      {"GET", "/a/b/", "d/", "/a/b/d/"},
      {"GET", "/a/b", "/abs?q=1", "/abs?q=1"},
      {"GET", "/a", "https://example.com/p", "https://example.com/p"},
      {"POST", "/a", "//cdn.example.com/p", "//cdn.example.com/p"},
  };
  for (const auto& tc : cases) {
    Router r;
    std::string loc = tc.location;
    r.handle(tc.method, tc.path, {[loc](Ctx& c) { c.redirect(302, loc); }});
    auto resp = perform(r, tc.method, tc.path);
    SCOPED_TRACE(tc.path + " -> " + tc.location);
    EXPECT_EQ(resp.status, 302);
    EXPECT_EQ(resp.header("Location"), tc.expect);
    EXPECT_EQ(resp.body.empty(), tc.method != "GET");
  }
}

TEST(CtxAnswers, BodyIsDroppedForHeadAndBodylessStatuses) {
  Router r;
  r.handle("HEAD", "/h", {[](Ctx& c) { c.string(200, "hello"); }});
  r.handle("GET", "/nc", {[](Ctx& c) { c.noBody(204); }});
  auto head = perform(r, "HEAD", "/h");
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), "5");
  auto nc = perform(r, "GET", "/nc");
  EXPECT_EQ(nc.status, 204);
  EXPECT_EQ(nc.header("Content-Length"), "");
}

TEST(CtxAnswers, UntypedBodyIsSniffed) {
  Router r;
  r.handle("GET", "/raw", {[](Ctx& c) { c.data(200, "", "<html><body>x</body></html>"); }});
  EXPECT_EQ(perform(r, "GET", "/raw").header("Content-Type"), "text/html; charset=utf-8");
}

TEST(CtxUpgrade, WebSocketIsRefusedInMemoryAndForBadRequests) {
  Router r;
  bool gotSocket = true;
  r.handle("GET", "/ws", {[&](Ctx& c) { gotSocket = c.upgradeWebSocket() != nullptr; }});
  Headers good = {{"Connection", "keep-alive, Upgrade"},
                  {"Upgrade", "websocket"},
                  {"Sec-WebSocket-Version", "13"},
                  {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  for (const auto& headers : {Headers{}, good}) {
    auto resp = perform(r, "GET", "/ws", headers);
    EXPECT_EQ(resp.status, 400);
    EXPECT_EQ(resp.body, "Bad Request\n");
    EXPECT_EQ(resp.header("Sec-Websocket-Version"), "13");
    EXPECT_FALSE(gotSocket);
  }
}

TEST(CtxStream, MemoryClientCollectsWritesAndEndsWaitingHandlers) {
  Router r;
  r.handle("GET", "/events", {[](Ctx& c) {
             auto s = c.startStream(200, {{"Content-Type", "text/event-stream"}});
             s->write("event:connected\ndata:{}\n\n");
             s->write("event:two\ndata:2\n\n");
             // Like the event endpoint: wait until the client leaves.
             c.context().wait();
             EXPECT_FALSE(s->write("late"));
           }});
  TestRequest req;
  req.target = "/events";
  req.maxStreamWrites = 2;
  auto resp = perform(r, req);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(resp.writes, (std::vector<std::string>{"event:connected\ndata:{}\n\n", "event:two\ndata:2\n\n"}));
  EXPECT_EQ(resp.body, "event:connected\ndata:{}\n\nevent:two\ndata:2\n\n");
}

TEST(Recovery, AnExceptionBecomesAnEmpty500AndIsLogged) {
  testing::LogRecorder logger;
  Router r;
  r.use(recovery(logger));
  bool laterRan = false;
  r.use([&](Ctx& c) {
    c.next();
    laterRan = true;  // skipped: the exception passes through
  });
  r.handle("GET", "/boom", {[](Ctx& c) {
             c.setHeader("X-Partial", "1");
             c.json(200, json::Json{{"half", true}});
             throw std::runtime_error("disk on fire");
           }});
  auto resp = perform(r, "GET", "/boom");
  EXPECT_EQ(resp.status, 500);
  EXPECT_EQ(resp.body, "");
  EXPECT_EQ(resp.header("X-Partial"), "");
  EXPECT_FALSE(laterRan);
  ASSERT_EQ(logger.lines().size(), 1u);
  EXPECT_NE(logger.lines()[0].find("disk on fire"), std::string::npos);
  EXPECT_NE(logger.lines()[0].find("path=/boom"), std::string::npos);

  // Without the middleware the client's own guard answers the same way.
  Router bare;
  bare.handle("GET", "/boom", {[](Ctx&) { throw 42; }});
  EXPECT_EQ(perform(bare, "GET", "/boom").status, 500);
}

TEST(Recovery, AnswersWithoutTheLoggerWhenErrorsAreOff) {
  testing::LogRecorder logger(log::Level::fatal);
  Router r;
  r.use(recovery(logger));
  r.handle("GET", "/boom", {[](Ctx&) { throw std::runtime_error("disk on fire"); }});
  EXPECT_EQ(perform(r, "GET", "/boom").status, 500);
  EXPECT_TRUE(logger.entries().empty());
}

}  // namespace
}  // namespace corvanta::http
