// Route matching, redirects, fallback and filter chains, through the in-memory client.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/router.h"
#include "platform/http/test_client.h"

namespace corvanta::http {
namespace {

// A handler that answers with its name and the path parameters it received.
HandlerFunc named(std::string name) {
  // The name is captured by value because the handler stays in the router long after this call has
  // returned.
  return [name](Ctx& c) {
    std::string out = name;
    // Parameters are appended in the order params() gives them, so the expected bodies also fix
    // that order: id comes before seg for a segment request.
    for (const auto& [k, v] : c.params()) out += " " + k + "=" + v;
    c.string(200, out);
  };
}

// Holds one routing table for the matching and redirect tests. The test framework builds a new
// fixture for each test, so registrations cannot leak from one into another.
class RouterTable : public ::testing::Test {
 protected:
  void SetUp() override {
    router.handle("GET", "/", {named("root")});
    auto api = router.group("/api");
    api.GET("/health", {named("health")});
    // A group on "/" must add nothing to its parent's prefix: "/api", "/" and "/libraries" have to
    // join to /api/libraries, without a doubled slash.
    auto authed = api.group("/");
    authed.GET("/libraries", {named("libraries")});
    authed.POST("/libraries", {named("create-library")});
    authed.GET("/media/:id", {named("media")});
    authed.GET("/media/:id/seasons", {named("seasons")});
    authed.GET("/hls/:id/index.m3u8", {named("playlist")});
    authed.GET("/hls/:id/:seg", {named("segment")});
    authed.DELETE("/hls/:id", {named("stop")});
    // This group hangs below /api, so its routes are reached under /api/api-config and not under
    // /api-config.
    auto config = api.group("/api-config");
    config.GET("", {named("configs")});
    config.GET("/providers/list", {named("providers")});
    config.GET("/:provider", {named("provider")});
    // The value of a catch-all keeps its leading slash: /assets/js/app.js gives /js/app.js, and
    // /assets/ still matches with a bare slash.
    router.handle("GET", "/assets/*filepath", {named("assets")});
    // The one fixed route here that ends in a slash, so that the redirect which adds a slash is
    // tried as well as the one which removes it.
    router.handle("GET", "/dir/", {named("dir")});
  }
  Router router;
};

TEST_F(RouterTable, MatchesRedirectsAndFallsBack) {
  struct Case {
    std::string method, target;
    int status;
    std::string expect;  // body for 200 and 404, Location for redirects
  };
  // A redirected GET expects 301 but a POST 307, because clients may turn a POST into a GET after
  // a 301, while 307 makes them repeat the method and the body.
  const std::vector<Case> cases = {
      {"GET", "/", 200, "root"},
      {"GET", "/api/health", 200, "health"},
      {"GET", "/api/media/42", 200, "media id=42"},
      {"GET", "/api/media/a%20b", 200, "media id=a b"},
      {"GET", "/api/media/42/seasons", 200, "seasons id=42"},
      // A fixed segment wins over a parameter at the same position.
      {"GET", "/api/hls/7/index.m3u8", 200, "playlist id=7"},
      {"GET", "/api/hls/7/seg_00001.ts", 200, "segment id=7 seg=seg_00001.ts"},
      {"GET", "/api/api-config", 200, "configs"},
      {"GET", "/api/api-config/providers/list", 200, "providers"},
      {"GET", "/api/api-config/tmdb", 200, "provider provider=tmdb"},
      // The fixed branch "providers" has no route of its own; the parameter takes it.
      {"GET", "/api/api-config/providers", 200, "provider provider=providers"},
      {"GET", "/assets/js/app.js", 200, "assets filepath=/js/app.js"},
      {"GET", "/assets/", 200, "assets filepath=/"},
      {"DELETE", "/api/hls/7", 200, "stop id=7"},
      // Trailing slash: redirected to the route's own spelling, keeping the query.
      {"GET", "/api/libraries/", 301, "/api/libraries"},
      {"GET", "/api/libraries/?page=2", 301, "/api/libraries?page=2"},
      {"POST", "/api/libraries/", 307, "/api/libraries"},
      {"GET", "/dir", 301, "/dir/"},
      {"GET", "/assets", 301, "/assets/"},
      // Wrong method: the fallback, never 405.
      {"DELETE", "/api/libraries", 404, "404 page not found"},
      {"POST", "/api/health", 404, "404 page not found"},
      {"GET", "/api/hls/7", 404, "404 page not found"},
      // A parameter never matches an empty segment.
      {"GET", "/api/media/", 404, "404 page not found"},
      {"GET", "/api/media/1/2/3", 404, "404 page not found"},
      {"GET", "/nothing", 404, "404 page not found"},
  };
  for (const auto& tc : cases) {
    auto r = perform(router, tc.method, tc.target);
    // Puts the request into the message of either check below; without it a failure would not tell
    // which row it came from.
    SCOPED_TRACE(tc.method + " " + tc.target);
    EXPECT_EQ(r.status, tc.status);
    if (tc.status == 301 || tc.status == 307) {
      EXPECT_EQ(r.header("Location"), tc.expect);
    } else {
      EXPECT_EQ(r.body, tc.expect);
    }
  }
}

TEST_F(RouterTable, RedirectBodyOnlyForGet) {
  auto get = perform(router, "GET", "/api/libraries/");
  EXPECT_EQ(get.body, "<a href=\"/api/libraries\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(get.header("Content-Type"), "text/html; charset=utf-8");
  auto post = perform(router, "POST", "/api/libraries/");
  EXPECT_EQ(post.body, "");
}

TEST(Router, RefusesConflictingRegistrations) {
  Router r;
  r.handle("GET", "/a/:id", {named("a")});
  // Three different reasons to refuse: the route is already taken, segments follow a catch-all
  // that would already have swallowed them, and the path lacks its leading slash.
  EXPECT_THROW(r.handle("GET", "/a/:id", {named("again")}), std::invalid_argument);
  EXPECT_THROW(r.handle("GET", "/x/*rest/more", {named("bad")}), std::invalid_argument);
  EXPECT_THROW(r.handle("GET", "no-slash", {named("bad")}), std::invalid_argument);
  // The same path under another method, or another parameter name, is fine.
  EXPECT_NO_THROW(r.handle("POST", "/a/:id", {named("post")}));
  // Routes may name the parameter at one position differently, and each handler gets the name from
  // its own route: /a/5/x yields other=5 although /a/:id was registered first.
  EXPECT_NO_THROW(r.handle("GET", "/a/:other/x", {named("other")}));
  EXPECT_EQ(perform(r, "GET", "/a/5/x").body, "other other=5");
}

// Records the order in which chain members run.
struct Trace {
  std::vector<std::string> steps;
  HandlerFunc step(std::string name) {
    // The handler holds a pointer to this Trace, so the Trace must outlive the router; the tests
    // declare it first for that reason. It does not call next(), as the chain moves on by itself
    // when a member returns without aborting.
    return [this, name](Ctx&) { steps.push_back(name); };
  }
  HandlerFunc around(std::string name) {
    return [this, name](Ctx& c) {
      steps.push_back(name + ">");
      // next() runs the rest of the chain before it returns, so the second mark lands after
      // everything further in.
      c.next();
      steps.push_back("<" + name);
    };
  }
};

TEST(Router, OnlyQuickRoutesRunInline) {
  Router router;
  // Letter case is ignored below this prefix, which is how /EMBY/system/INFO finds the route
  // registered as /System/Info.
  router.foldCase("/emby");
  auto api = router.group("/api");
  api.quick().GET("/health", {named("health")});
  // With a predicate the answer depends on the request and not only on the route: cached=1 runs
  // inline and cached=0 does not.
  api.quick([](const Ctx& c) { return c.query("cached") == "1"; }).GET("/img", {named("img")});
  api.GET("/me", {named("me")});
  router.group("/emby").quick().GET("/System/Info", {named("info")});
  // A request that matches no route is never inline, so POST /api/health is false although the GET
  // route on that path is quick.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"GET /api/health", true},   {"POST /api/health", false},      {"GET /api/img?cached=1", true},
      {"GET /api/img?cached=0", false}, {"GET /api/me", false},      {"GET /api/nothing", false},
      {"GET /EMBY/system/INFO", true},
  };
  for (const auto& [request, expect] : cases) {
    // Cuts at the first space: "GET /api/me" becomes the method "GET" and the target "/api/me".
    auto space = request.find(' ');
    Ctx c(request.substr(0, space), request.substr(space + 1), {}, "", "127.0.0.1:1", Context::background(), nullptr);
    EXPECT_EQ(router.runsInline(c), expect) << request;
  }
}

TEST(RouterChain, RunsGlobalThenGroupThenRouteFiltersThenHandler) {
  Trace t;
  Router r;
  r.use(t.around("global"));
  auto g = r.group("/api", {t.step("group")});
  auto inner = g.group("/admin", {t.step("admin")});
  inner.GET("/x", {t.step("route-filter"), [&](Ctx& c) {
                     t.steps.push_back("handler");
                     c.noBody(204);
                   }});
  // Middleware added after the routes still reaches them.
  r.use(t.step("late-global"));
  auto resp = perform(r, "GET", "/api/admin/x");
  EXPECT_EQ(resp.status, 204);
  // late-global comes second although it was added last, because global members run before those
  // of any group, in the order of their use() calls. The closing mark of global is last since its
  // next() returns only after the handler.
  EXPECT_EQ(t.steps, (std::vector<std::string>{"global>", "late-global", "group", "admin", "route-filter", "handler",
                                               "<global"}));
}

TEST(RouterChain, AFilterThatAbortsEndsTheChain) {
  Trace t;
  Router r;
  auto guarded = r.group("/api", {[&](Ctx& c) {
                           t.steps.push_back("guard");
                           // With a token present the guard simply returns, and that is enough for
                           // the handler to run; only the abort keeps it out.
                           if (c.header("Authorization").empty()) {
                             c.abortWithJSON(401, json::Json{{"code", 40101}, {"message", "missing token"}});
                           }
                         }});
  guarded.GET("/me", {t.step("handler")});
  auto refused = perform(r, "GET", "/api/me");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"code":40101,"message":"missing token"})");
  EXPECT_EQ(refused.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(t.steps, std::vector<std::string>{"guard"});

  // The Trace collects across requests, so the steps of the refused one must go before the next is
  // judged.
  t.steps.clear();
  auto allowed = perform(r, "GET", "/api/me", {{"Authorization", "Bearer x"}});
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(t.steps, (std::vector<std::string>{"guard", "handler"}));
}

TEST(RouterChain, GlobalMiddlewareRunsForTheFallback) {
  Router r;
  int seen = 0;
  r.use([&](Ctx& c) {
    ++seen;
    c.setHeader("X-Request-Seen", "yes");
    c.next();
  });
  r.handle("GET", "/only-get", {named("x")});

  // The path exists for GET alone, so this POST ends in the built-in fallback, as no other has
  // been set yet.
  auto dflt = perform(r, "POST", "/only-get");
  EXPECT_EQ(dflt.status, 404);
  EXPECT_EQ(dflt.body, "404 page not found");
  EXPECT_EQ(dflt.header("X-Request-Seen"), "yes");
  EXPECT_EQ(seen, 1);

  r.noRoute({[](Ctx& c) {
    if (c.path().starts_with("/api/"))
      c.string(404, "404 page not found");
    else
      c.string(200, "spa");
  }});
  EXPECT_EQ(perform(r, "GET", "/library/123").body, "spa");
  EXPECT_EQ(perform(r, "GET", "/api/nope").status, 404);
  // One run for the POST and one for each of the two GETs: the middleware runs once per request,
  // whichever fallback answers.
  EXPECT_EQ(seen, 3);

  // A fallback that writes nothing still gets the default answer; the middleware sees 404.
  int status = 0;
  Router quiet;
  quiet.use([&](Ctx& c) {
    // The status is read after next() has returned, so the default answer has to be in place by
    // then and not only once the whole chain is done.
    c.next();
    status = c.status();
  });
  quiet.noRoute({[](Ctx&) {}});
  auto q = perform(quiet, "GET", "/x");
  EXPECT_EQ(q.body, "404 page not found");
  EXPECT_EQ(status, 404);
}

}  // namespace
}  // namespace corvanta::http
