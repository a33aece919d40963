// Accept-Encoding as clients send it: whether the gzip form of an answer is the one to send.
#include <gtest/gtest.h>

#include "platform/http/accept_encoding.h"
#include "platform/http/test_client.h"

namespace corvanta::http {
namespace {

TEST(AcceptEncoding, PrefersGzipOnlyWhereTheClientDoes) {
  const struct {
    const char* header;
    bool gzip;
  } cases[] = {
      {"gzip", true},
      {"gzip, deflate, br, zstd", true},  // a browser
      {"GZIP", true},
      {"x-gzip", true},
      {" deflate ,\tgzip ", true},
      {"gzip;q=0.001", true},
      {"gzip;q=0.8, deflate", true},
      {"gzip; Q=1.000", true},
      {"*", true},
      {"*;q=0.5, identity;q=0.5", true},  // a tie goes to the smaller body
      {"", false},
      {"identity", false},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip;q=0.000", false},
      {"gzip;q=0, *", false},  // named outright beats the wildcard
      {"*;q=0", false},
      {"gzip;q=0.5, identity", false},  // the client would rather have the plain bytes
      {"gzip;q=0.5, *;q=0.9", false},   // identity falls under the wildcard
      {"gzip;q=0.5, identity;q=0", true},
      {"gzip;q=abc", false},  // malformed q-values drop the element
      {"gzip;q=1.5", false},
      {"gzip;q=0.1234", false},
      {"gzip;q=", false},
      {"gzipx, xgzip", false},
      {",,gzip,,", true},
  };
  for (const auto& tc : cases) EXPECT_EQ(prefersGzip(tc.header), tc.gzip) << "'" << tc.header << "'";
}

TEST(AcceptEncoding, ReadsEveryHeaderLineAndNoneMeansPlain) {
  Router router;
  std::vector<bool> seen;
  router.handle("GET", "/x", {[&](Ctx& c) {
                  seen.push_back(prefersGzip(c));
                  c.noBody(204);
                }});
  perform(router, "GET", "/x");
  perform(router, "GET", "/x", {{"Accept-Encoding", "deflate"}, {"accept-encoding", "gzip"}});
  perform(router, "GET", "/x", {{"Accept-Encoding", "gzip"}, {"Accept-Encoding", "gzip;q=0"}});
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
}

}  // namespace
}  // namespace corvanta::http
