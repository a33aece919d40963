// The outbound HTTP client against a loopback service: what goes on the wire, what comes back,
// time-outs, cancellation, the size limit, cookies, and error texts that never carry a query.
#include "platform/client/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/client/url.h"
#include "support/fake_http_service.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using client::HttpClient;
using client::Request;
using testing::FakeHttpService;

client::ClientOptions options(std::chrono::milliseconds timeout, bool cookies = false, std::string agent = "") {
  client::ClientOptions o;
  o.timeout = timeout;
  o.cookies = cookies;
  o.userAgent = std::move(agent);
  return o;
}

TEST(HttpClientTest, SendsOnlyTheGivenHeadersAndReadsTheAnswer) {
  FakeHttpService svc([](http::Ctx& c) {
    c.setHeader("X-Answer", "yes");
    c.data(201, "text/plain", "hello");
  });
  HttpClient http;
  Request req;
  req.url = svc.baseUrl() + "/a/b?x=1&y=2";
  req.headers = {{"Authorization", "Bearer t"}};
  auto resp = http.Do(Context::background(), req);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, "hello");
  EXPECT_EQ(resp->header("x-answer"), "yes");

  auto got = svc.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, "/a/b?x=1&y=2");
  EXPECT_EQ(got[0].header("Authorization"), "Bearer t");
  EXPECT_EQ(got[0].headers.count("Accept"), 0u);
  EXPECT_EQ(got[0].headers.count("User-Agent"), 0u);
}

TEST(HttpClientTest, SendsRawFormAndMultipartBodies) {
  FakeHttpService svc;
  HttpClient http(options(5s, false, "Corvanta/test"));

  Request form;
  form.method = "POST";
  form.url = svc.baseUrl() + "/form";
  form.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  form.body = client::encodeSorted({{"b", "2 3"}, {"a", "1&"}});
  ASSERT_TRUE(http.Do(Context::background(), form));

  Request raw;
  raw.method = "PUT";
  raw.url = svc.baseUrl() + "/raw";
  raw.body = "{}";
  ASSERT_TRUE(http.Do(Context::background(), raw));

  Request multi;
  multi.method = "POST";
  multi.url = svc.baseUrl() + "/multi";
  multi.multipart = {{"urls", "magnet:?xt=1", "", ""}, {"torrents", "d4:infoe", "a.torrent", "application/x-bittorrent"}};
  ASSERT_TRUE(http.Do(Context::background(), multi));

  auto got = svc.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].body, "a=1%26&b=2+3");
  EXPECT_EQ(got[0].header("User-Agent"), "Corvanta/test");
  EXPECT_EQ(got[1].method, "PUT");
  EXPECT_EQ(got[1].body, "{}");
  EXPECT_EQ(got[1].headers.count("Content-Type"), 0u);
  EXPECT_TRUE(got[2].header("Content-Type").starts_with("multipart/form-data; boundary="));
  EXPECT_NE(got[2].body.find("name=\"urls\"\r\n\r\nmagnet:?xt=1\r\n"), std::string::npos);
  EXPECT_NE(got[2].body.find("name=\"torrents\"; filename=\"a.torrent\"\r\nContent-Type: application/x-bittorrent"),
            std::string::npos);
}

TEST(HttpClientTest, TimeOutsCancellationAndSizeLimitAreNamedErrors) {
  FakeHttpService svc([](http::Ctx& c) {
    if (c.path() == "/slow") std::this_thread::sleep_for(1500ms);
    c.data(200, "text/plain", std::string(4096, 'x'));
  });
  HttpClient http(options(200ms));
  Request slow;
  slow.url = svc.baseUrl() + "/slow";

  auto start = std::chrono::steady_clock::now();
  auto timedOut = http.Do(Context::background(), slow);
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(is(timedOut.error(), client::ErrTimeout)) << timedOut.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);

  HttpClient patient(options(10s));
  auto ctx = Context::withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  });
  start = std::chrono::steady_clock::now();
  auto cancelled = patient.Do(ctx, slow);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is(cancelled.error(), client::ErrCanceled)) << cancelled.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);

  auto deadline = patient.Do(Context::withTimeout(Context::background(), 150ms), slow);
  ASSERT_FALSE(deadline);
  EXPECT_TRUE(is(deadline.error(), client::ErrTimeout)) << deadline.error().message();

  Request big;
  big.url = svc.baseUrl() + "/big";
  big.maxBodyBytes = 1000;
  auto tooLarge = patient.Do(Context::background(), big);
  ASSERT_FALSE(tooLarge);
  EXPECT_TRUE(is(tooLarge.error(), client::ErrBodyTooLarge));
  big.maxBodyBytes = 4096;
  EXPECT_TRUE(patient.Do(Context::background(), big));
}

TEST(HttpClientTest, TransportErrorsNameTheUrlWithoutItsQuery) {
  int closedPort;
  {
    FakeHttpService gone;
    closedPort = gone.port();
  }
  HttpClient http(options(2s));
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/3/search?api_key=sekrit";
  auto r = http.Do(Context::background(), req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().find("sekrit"), std::string::npos) << r.error().message();
  EXPECT_TRUE(r.error().message().starts_with("GET http://127.0.0.1:" + std::to_string(closedPort) + "/3/search: "))
      << r.error().message();
}

TEST(HttpClientTest, CookieJarKeepsSessionCookiesUntilCleared) {
  FakeHttpService svc([](http::Ctx& c) {
    if (c.path() == "/login") c.setHeader("Set-Cookie", "SID=abc; HttpOnly; path=/");
  });
  HttpClient http(options(5s, true));
  Request login;
  login.url = svc.baseUrl() + "/login";
  Request next;
  next.url = svc.baseUrl() + "/next";
  ASSERT_TRUE(http.Do(Context::background(), login));
  ASSERT_TRUE(http.Do(Context::background(), next));
  auto jar = http.cookies();
  ASSERT_EQ(jar.size(), 1u);
  EXPECT_EQ(jar[0].domain, "127.0.0.1");
  EXPECT_EQ(jar[0].name, "SID");
  EXPECT_EQ(jar[0].value, "abc");
  http.clearCookies();
  EXPECT_TRUE(http.cookies().empty());
  ASSERT_TRUE(http.Do(Context::background(), next));
  auto got = svc.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].header("Cookie"), "SID=abc");
  EXPECT_EQ(got[2].headers.count("Cookie"), 0u);
}

TEST(UrlTextTest, EscapingForms) {
  struct Case {
    std::string in, query, path, percent;
  } cases[] = {
      {"a b", "a+b", "a%20b", "a%20b"},
      {"x/y?z;w,v", "x%2Fy%3Fz%3Bw%2Cv", "x%2Fy%3Fz%3Bw%2Cv", "x%2Fy%3Fz%3Bw%2Cv"},
      {"$&+:=@", "%24%26%2B%3A%3D%40", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {"-_.~", "-_.~", "-_.~", "-_.~"},
      {"进击", "%E8%BF%9B%E5%87%BB", "%E8%BF%9B%E5%87%BB", "%E8%BF%9B%E5%87%BB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client::queryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(client::pathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(client::percentEscape(c.in), c.percent) << c.in;
  }
  EXPECT_EQ(client::encodeSorted({{"query", "a b"}, {"api_key", "k"}, {"page", "1"}}), "api_key=k&page=1&query=a+b");
  EXPECT_EQ(client::withoutQuery("http://h/p?api_key=k#f"), "http://h/p");
  EXPECT_EQ(client::withoutQuery("http://admin:s3cret@nas:8080/rpc?x=1"), "http://nas:8080/rpc");
  EXPECT_EQ(client::withoutQuery("http://nas/a@b"), "http://nas/a@b");
}

TEST(UrlTextTest, ResolvesRedirectTargetsAndParsesHosts) {
  EXPECT_EQ(client::resolveReference("http://a.example/x/y?q=1", "/z"), "http://a.example/z");
  EXPECT_EQ(client::resolveReference("http://a.example/x/y", "w"), "http://a.example/x/w");
  EXPECT_EQ(client::resolveReference("https://a.example/x", "//b.example/p"), "https://b.example/p");
  EXPECT_EQ(client::resolveReference("http://a.example/x#f", "#g"), "http://a.example/x");
  auto u = client::parseUrl("HTTP://Image.TMDB.org:8443/t/p/w500/a.jpg");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "image.tmdb.org");
  EXPECT_EQ(u->port, 8443);
  EXPECT_TRUE(u->explicitPort);
  auto v6 = client::parseUrl("http://[::1]/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 80);
  EXPECT_FALSE(client::parseUrl("not a url"));
}

}  // namespace
}  // namespace corvanta
