/*
 * Checks how route binds an object to a handler function and who owns that object afterwards. A
 * plain lvalue is referred to and must outlive the route, a shared_ptr is kept alive by the route,
 * and an rvalue is moved into it. The small handlers write their state into the response body, so
 * each test can call a route directly and see which object it reached.
 */
#include "handler/route.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace corvanta::handler {
namespace {

// Builds a bare GET request in memory, so routes run without a server or a socket.
http::Ctx request() { return http::Ctx("GET", "/", {}, "", "127.0.0.1:40000", Context::background(), nullptr); }

struct Counter {
  int n = 0;
};

void bump(Counter& counter, http::Ctx& c) { c.string(200, std::to_string(++counter.n)); }
void show(const Counter& counter, http::Ctx& c) { c.string(200, std::to_string(counter.n)); }

struct Greeter {
  std::string name;
  void Greet(http::Ctx& c) const { c.string(200, "hello " + name); }
};

void echo(const std::string& text, http::Ctx& c) { c.string(200, text); }

void prefixed(const std::string& prefix, const http::HandlerFunc& next, http::Ctx& c) {
  c.string(200, prefix);  // the body grows with each write
  next(c);
}

TEST(Route, AnLvalueIsHeldByReference) {
  Counter counter;
  auto shown = route(show, counter);
  auto bumped = route(bump, counter);
  counter.n = 41;  // a copy taken at binding would miss this
  auto c = request();
  shown(c);
  EXPECT_EQ(c.responseBody(), "41");
  auto d = request();
  // bump raises the same counter that was set to 41 after binding, giving 42 in the caller's own
  // object.
  bumped(d);
  EXPECT_EQ(counter.n, 42);
}

TEST(Route, ASharedObjectLivesAsLongAsItsRoute) {
  http::HandlerFunc greet, bumpShared;
  // A weak pointer observes the greeter without keeping it alive, so it shows when the last owner
  // lets go.
  std::weak_ptr<Greeter> watch;
  auto counter = std::make_shared<Counter>();
  {
    auto greeter = std::make_shared<Greeter>(Greeter{"world"});
    watch = greeter;
    greet = route(&Greeter::Greet, greeter);  // an lvalue, yet kept, not referred to
    bumpShared = route(bump, counter);        // a free function gets the object itself
  }
  // The local shared_ptr is gone at this point, so only the copy inside greet still owns the
  // greeter.
  ASSERT_FALSE(watch.expired());
  auto c = request();
  greet(c);
  EXPECT_EQ(c.responseBody(), "hello world");
  auto d = request();
  bumpShared(d);
  EXPECT_EQ(counter->n, 1);
  // Clearing the handler destroys the bound copy, and the greeter with it.
  greet = nullptr;
  EXPECT_TRUE(watch.expired());
}

TEST(Route, RvaluesAreCopiedInAndRoutesNest) {
  http::HandlerFunc h;
  {
    std::string text = "inner";
    // text ends with this block, so h must own both strings and the inner route before it is
    // called below.
    h = route(prefixed, std::string("outer+"), route(echo, std::move(text)));
  }
  auto c = request();
  h(c);
  EXPECT_EQ(c.status(), 200);
  EXPECT_EQ(c.responseBody(), "outer+inner");
}

}  // namespace
}  // namespace corvanta::handler
