#pragma once
// Routes requests to handler chains. Groups carry a path prefix and filters that run before
// every route of the group; global middleware runs before everything, the fallback included.
// Matching: ":name" matches one segment, a fixed segment wins over a parameter, a wrong method
// goes to the fallback (no 405), a path that differs from a route only by a trailing slash is
// redirected (301 for GET, 307 otherwise).
// One router is built at start-up (buildRouter) and owned by the process entry. Routes are
// added before serving starts; dispatch is then read-only and thread-safe.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/ctx.h"

namespace corvanta::http {

class Router;

// Tells whether a request may run its chain on the connection's I/O thread; see Group::quick.
// It may keep what it found in the request (Ctx::keepFound) for the chain to answer with.
using InlineTest = std::function<bool(Ctx&)>;

class Group {
 public:
  Group group(const std::string& relativePath, HandlersChain filters = {}) const;
  void handle(const std::string& method, const std::string& relativePath, HandlersChain handlers) const;
  void GET(const std::string& p, HandlersChain h) const { handle("GET", p, std::move(h)); }
  void POST(const std::string& p, HandlersChain h) const { handle("POST", p, std::move(h)); }
  void PUT(const std::string& p, HandlersChain h) const { handle("PUT", p, std::move(h)); }
  void PATCH(const std::string& p, HandlersChain h) const { handle("PATCH", p, std::move(h)); }
  void DELETE(const std::string& p, HandlersChain h) const { handle("DELETE", p, std::move(h)); }
  void HEAD(const std::string& p, HandlersChain h) const { handle("HEAD", p, std::move(h)); }
  const std::string& basePath() const { return base_; }
  // Routes added through the returned group run on the connection's I/O thread instead of a
  // worker, which saves two thread hand-offs per request. Only for chains that never block:
  // no database, no outside calls, no event stream or WebSocket upgrade. `when` narrows that to
  // the requests it accepts (an answer already at hand); the others run on a worker as usual.
  // `when` itself runs on the I/O thread and must be quick; it sees the request as sent (path
  // parameters are not set yet). What it keeps in the request stays for that request's chain,
  // which then needs no second look (the answer at hand may be gone by then).
  Group quick(InlineTest when = {}) const;

 private:
  friend class Router;
  Group(Router* r, std::string base, HandlersChain filters) : router_(r), base_(std::move(base)), filters_(std::move(filters)) {}
  Router* router_;
  std::string base_;
  HandlersChain filters_;
  InlineTest inline_;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  void use(HandlerFunc middleware);  // global, in order
  Group group(const std::string& prefix, HandlersChain filters = {});
  Group root() { return group(""); }
  void noRoute(HandlersChain handlers);  // the fallback chain (after global middleware)
  void handle(const std::string& method, const std::string& fullPath, HandlersChain handlers,
              InlineTest runsInline = {});
  // Paths under `prefix` (and the prefix itself) match whatever the letter case of their fixed
  // segments; call before adding the routes under it. Path parameters keep the case as sent.
  void foldCase(const std::string& prefix);

  // Runs the request through global middleware and the matched chain (or the fallback).
  void dispatch(Ctx& c) const;
  // Whether the request's route lets it run on the I/O thread (Group::quick).
  bool runsInline(Ctx& c) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvanta::http
