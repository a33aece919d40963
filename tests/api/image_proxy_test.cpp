// GET /api/img over the real container against a loopback image server: the allow-list,
// cache files named by the URL's SHA-1, the headers of the filling and of later answers, and
// downloads that are refused (errors, other hosts behind redirects, oversized bodies) leaving
// no cache file.
#include <atomic>
#include <filesystem>

#include "api/api_fixture.h"
#include "platform/client/url.h"
#include "platform/crypto/hash.h"
#include "service/image_proxy.h"
#include "support/fake_http_service.h"

namespace corvanta::apitest {
namespace {

namespace fs = std::filesystem;

// The first eight bytes are the PNG signature, so a type sniffed from the content is image/png,
// while the responder declares image/x-upstream. The two names tell an answer relayed from
// upstream from one read out of the cache file.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2000, 'x');

class ImageProxyRoute : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    images_.setResponder([this](http::Ctx& c) {
      const std::string& p = c.path();
      if (p == "/img/a.png") {
        c.setHeader("ETag", "\"v1\"");
        return c.data(200, "image/x-upstream", kPNG);
      }
      if (p == "/hop") return c.redirect(302, "/img/a.png");
      if (p == "/away") return c.redirect(302, "http://127.0.0.2:" + std::to_string(images_.port()) + "/img/a.png");
      if (p == "/ftp") return c.redirect(302, "ftp://127.0.0.1/img/a.png");
      if (p == "/loop") return c.redirect(302, "/loop");
      // One byte over the limit, the smallest body that must be refused as too large.
      if (p == "/huge") return c.data(200, "image/jpeg", std::string(service::ImageProxy::kMaxImageBytes + 1, 'j'));
      c.data(404, "text/plain", "404 page not found");
    });
    // The allow-list entry includes the server's port, so it is composed here at run time, and
    // rebuild() has to come after the change to cfg_.
    cfg_.Endpoints.ImageHosts = {"image.tmdb.org", "127.0.0.1:" + std::to_string(images_.port())};
    rebuild();
    user_ = makeUser("viewer");
    token_ = tokenFor(user_);
  }
  std::string url(const std::string& path) const { return images_.baseUrl() + path; }
  // Escaping keeps a query string inside `raw` part of the url parameter: "?w=1" must reach the
  // proxy and not end up as a parameter of /api/img itself.
  Answer get(const std::string& raw, http::Headers headers = {}) {
    return call("GET", "/api/img?url=" + client::queryEscape(raw), "", token_, std::move(headers));
  }
  // Names everything in the cache directory, so the comparisons in the tests also catch a leftover
  // temporary file. The directory may not exist before the first download, and iterating a missing
  // one would throw; that case counts as empty.
  std::vector<std::string> cacheFiles() const {
    std::vector<std::string> out;
    if (fs::exists(svc_->ImageProxy.cacheDir()))
      for (auto& e : fs::directory_iterator(svc_->ImageProxy.cacheDir())) out.push_back(e.path().filename());
    return out;
  }

  // Each test gets its own fixture and therefore its own server, which is why the tests can
  // compare exact request counts.
  testing::FakeHttpService images_;
  model::User user_;
  std::string token_;
};

TEST_F(ImageProxyRoute, FillsTheCacheOnceAndServesFromDisk) {
  const std::string raw = url("/img/a.png");
  auto first = get(raw);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, kPNG);
  EXPECT_EQ(first.header("Content-Type"), "image/x-upstream");
  EXPECT_EQ(first.header("ETag"), "\"v1\"");
  EXPECT_EQ(first.header("Cache-Control"), "public, max-age=604800");
  EXPECT_EQ(first.header("Content-Length"), std::to_string(kPNG.size()));
  EXPECT_EQ(first.header("Accept-Ranges"), "bytes");
  EXPECT_FALSE(first.header("Last-Modified").empty());
  ASSERT_EQ(images_.requests().size(), 1u);
  EXPECT_EQ(images_.requests()[0].header("User-Agent"), "Corvanta/0.1");
  // The name is the hash of the unescaped URL, as passed to get().
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{crypto::hex(crypto::sha1(raw))});

  // Later answers come from the file: sniffed type, no upstream ETag, conditional and range
  // headers ignored.
  auto later = get(raw, {{"If-None-Match", "\"v1\""}, {"Range", "bytes=0-9"}});
  // Neither 304 for the matching ETag nor 206 for the range: the full body comes back both times.
  EXPECT_EQ(later.status, 200);
  EXPECT_EQ(later.body, kPNG);
  EXPECT_EQ(later.header("Content-Type"), "image/png");
  EXPECT_EQ(later.header("ETag"), "");
  EXPECT_EQ(later.header("Last-Modified"), first.header("Last-Modified"));
  EXPECT_EQ(images_.requests().size(), 1u);

  // Another query string is another entry.
  ASSERT_EQ(get(raw + "?w=1").status, 200);
  EXPECT_EQ(images_.requests().size(), 2u);
  EXPECT_EQ(cacheFiles().size(), 2u);
}

TEST_F(ImageProxyRoute, RedirectsOnlyToAllowedHosts) {
  auto hop = get(url("/hop"));
  ASSERT_EQ(hop.status, 200) << hop.body;
  EXPECT_EQ(hop.body, kPNG);
  // The entry is named by the URL the caller asked for, not by the redirect target that supplied
  // the bytes.
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{crypto::hex(crypto::sha1(url("/hop")))});
  const std::pair<std::string, std::string> refused[] = {
      {"/away", "host not allowed"},
      {"/ftp", "invalid url"},
      {"/loop", "too many redirects"},
  };
  for (const auto& [path, error] : refused) {
    auto a = get(url(path));
    EXPECT_EQ(a.status, 400) << path;
    EXPECT_EQ(a.json(), Json({{"error", error}})) << path;
  }
  // /hop costs two requests, itself and its target. /away and /ftp cost one each, because the
  // target is refused before it is fetched. /loop costs the first request plus kMaxRedirects
  // followed ones.
  EXPECT_EQ(images_.requests().size(), 2u + 1u + 1u + 1u + service::ImageProxy::kMaxRedirects);
  EXPECT_EQ(cacheFiles().size(), 1u);  // no temporary file left behind
}

TEST_F(ImageProxyRoute, RefusalsWriteNothing) {
  const std::string port = std::to_string(images_.port());
  const std::pair<std::string, std::string> cases[] = {
      {"", "missing url"},
      {"/t/p/w500/x.jpg", "invalid url"},
      {"ftp://127.0.0.1:" + port + "/img/a.png", "invalid url"},
      {"file:///etc/passwd", "invalid url"},
      {"http://127.0.0.2:" + port + "/img/a.png", "host not allowed"},
      {"http://127.0.0.1/img/a.png", "host not allowed"},  // the port is part of the name
      {"https://image.tmdb.org:443/t/p/x.jpg", "host not allowed"},
      {"https://evil.example/x.jpg", "host not allowed"},
      {url("/missing"), "upstream returned 404 Not Found"},
      {url("/huge"), "image too large"},
  };
  for (const auto& [raw, error] : cases) {
    auto a = get(raw);
    EXPECT_EQ(a.status, 400) << raw;
    EXPECT_EQ(a.json(), Json({{"error", error}})) << raw;
    // A refusal must not carry the week-long lifetime that a served image gets.
    EXPECT_EQ(a.header("Cache-Control"), "") << raw;
  }
  EXPECT_TRUE(cacheFiles().empty());
  // Only the last two reached the image server; a failed download is tried again next time.
  EXPECT_EQ(images_.requests().size(), 2u);
  get(url("/missing"));
  EXPECT_EQ(images_.requests().size(), 3u);
}

TEST_F(ImageProxyRoute, NeedsASignedInCaller) {
  // No token is passed, and the URL is one that would succeed, so only the sign-in guard can
  // refuse it.
  auto a = call("GET", "/api/img?url=" + client::queryEscape(url("/img/a.png")));
  EXPECT_EQ(a.status, 401);
  EXPECT_TRUE(images_.requests().empty());
}

}  // namespace
}  // namespace corvanta::apitest
