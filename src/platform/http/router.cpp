/*
 * Keeps one tree of path segments per method and finds the handler chain a request should run.
 * Registration turns a path into nodes and flattens global middleware, group filters and handlers
 * into one list per route, so a request only walks the tree and is given a pointer to a finished
 * chain. When that walk finds nothing, dispatch tries the path with its trailing slash toggled,
 * and after that runs the fallback chain. runsInline does the same search on its own, ahead of
 * dispatch and without leaving parameters in the request.
 */
#include "platform/http/router.h"

#include <array>
#include <stdexcept>
#include <unordered_map>

#include "platform/http/url.h"

namespace corvanta::http {

namespace {

// Bounds both the capture array and the names a route may declare; a catch-all counts as one.
constexpr size_t kMaxParams = 16;  // path parameters of one route
constexpr std::string_view kNotFoundBody = "404 page not found";

// is_transparent, together with std::equal_to<>, lets fixed.find take a string_view, so matching
// builds no std::string per segment.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// own is kept beside chain because adding middleware later means building chain again from its
// parts.
struct Route {
  std::string path;
  std::vector<std::string> paramNames;  // in path order
  HandlersChain own;                    // group filters + route handlers
  HandlersChain chain;                  // global middleware + own
  InlineTest runsInline;                // empty: always on a worker
};

// One node per path segment. A request segment tries the fixed child first, then the
// parameter child, then a catch-all, backtracking when a branch finds no route.
struct Node {
  std::unordered_map<std::string, std::unique_ptr<Node>, StringHash, std::equal_to<>> fixed;
  std::unique_ptr<Node> param;
  std::unique_ptr<Route> catchAll;  // "*name": the rest of the path, leading slash included
  std::unique_ptr<Route> route;     // a route ending at this node
};

// The values are views into the path that was matched, so that string must outlive them.
struct Captures {
  std::array<std::string_view, kMaxParams> values;
  size_t count = 0;
};

// `rest` is the path after a consumed '/'; `end` means no segment is left.
const Route* match(const Node& n, std::string_view rest, bool end, Captures& caps) {
  // A trailing slash is not the end: "/a/" leaves an empty segment after "a", which needs a child
  // of its own, so it is a different route from "/a".
  if (end) return n.route.get();
  auto slash = rest.find('/');
  std::string_view seg = rest.substr(0, slash);
  bool nextEnd = slash == std::string_view::npos;
  std::string_view next = nextEnd ? std::string_view{} : rest.substr(slash + 1);
  if (!n.fixed.empty()) {
    if (auto it = n.fixed.find(seg); it != n.fixed.end())
      if (const Route* r = match(*it->second, next, nextEnd, caps)) return r;
  }
  // An empty segment does not fill a parameter: "/users/" does not match "/users/:id".
  if (n.param && !seg.empty() && caps.count < kMaxParams) {
    caps.values[caps.count++] = seg;
    if (const Route* r = match(*n.param, next, nextEnd, caps)) return r;
    // Gives the slot back; otherwise captures of the next branch would be paired with the wrong
    // names.
    --caps.count;
  }
  if (n.catchAll && caps.count < kMaxParams) {
    caps.values[caps.count++] = std::string_view(rest.data() - 1, rest.size() + 1);
    return n.catchAll.get();
  }
  return nullptr;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return out;
}

// Whether `path` is `prefix` or lies below it; both already lower case.
bool under(std::string_view path, std::string_view prefix) {
  // "/api" covers "/api" and "/api/x" but not "/apix".
  return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

}  // namespace

struct Router::Impl {
  struct Tree {
    std::string method;
    Node root;
  };
  std::vector<Tree> trees;
  // Not owning: the nodes hold the routes through unique_ptr, so these addresses stay valid even
  // when trees grows and moves its nodes.
  std::vector<Route*> routes;  // every route, for rebuilding chains when middleware is added
  HandlersChain globals;
  HandlersChain noRouteOwn;
  HandlersChain noRouteChain;
  std::vector<std::string> foldedPrefixes;  // lower case

  bool folded(std::string_view lowerPath) const {
    for (const auto& p : foldedPrefixes)
      if (under(lowerPath, p)) return true;
    return false;
  }

  const Tree* tree(std::string_view method) const {
    for (const auto& t : trees)
      if (t.method == method) return &t;
    return nullptr;
  }

  void compose(Route& r) const {
    r.chain = globals;
    r.chain.insert(r.chain.end(), r.own.begin(), r.own.end());
  }

  void composeFallback() {
    noRouteChain = globals;
    noRouteChain.insert(noRouteChain.end(), noRouteOwn.begin(), noRouteOwn.end());
  }

  static const Route* lookup(const Tree& t, std::string_view path, Captures& caps) {
    if (path.empty() || path.front() != '/') return nullptr;
    // The leading slash is consumed with end false, so "/" is matched as one empty segment.
    return match(t.root, path.substr(1), false, caps);
  }

  // The route a request goes to, or null for the fallback; `key` is the path it was matched
  // by (the path as sent, or `lowered` under a folded prefix).
  const Route* find(const Ctx& c, Captures& caps, std::string& lowered, const std::string*& key) const {
    const std::string& path = c.path();
    // Set before the early return so that key is assigned on each path. The captures point into
    // *key, so the caller must keep lowered alive while using them.
    key = &path;
    const Tree* t = tree(c.method());
    if (!t) return nullptr;
    if (!foldedPrefixes.empty()) {
      lowered = asciiLower(path);
      if (folded(lowered)) key = &lowered;
    }
    return lookup(*t, *key, caps);
  }

  void add(const std::string& method, const std::string& path, HandlersChain handlers, InlineTest runsInline) {
    if (path.empty() || path.front() != '/') throw std::invalid_argument("route path must begin with '/': " + path);
    Tree* t = nullptr;
    for (auto& x : trees)
      if (x.method == method) t = &x;
    if (!t) t = &trees.emplace_back(Tree{method, {}});
    // Decided once for the whole path, from the prefixes known at this moment; parameter names are
    // not lowered.
    const bool fold = folded(asciiLower(path));
    auto route = std::make_unique<Route>();
    route->path = path;
    route->own = std::move(handlers);
    route->runsInline = std::move(runsInline);
    Node* n = &t->root;
    std::string_view rest = std::string_view(path).substr(1);
    bool more = true;
    while (more) {
      auto slash = rest.find('/');
      std::string_view seg = rest.substr(0, slash);
      more = slash != std::string_view::npos;
      rest = more ? rest.substr(slash + 1) : std::string_view{};
      if (seg.starts_with('*')) {
        if (more) throw std::invalid_argument("catch-all must end the route: " + path);
        if (n->catchAll) throw std::invalid_argument("route registered twice: " + method + " " + path);
        route->paramNames.emplace_back(seg.substr(1));
        if (route->paramNames.size() > kMaxParams) throw std::invalid_argument("too many parameters: " + path);
        compose(*route);
        routes.push_back(route.get());
        n->catchAll = std::move(route);
        return;
      }
      // A lone ":" has no name and is stored as a fixed segment.
      if (seg.starts_with(':') && seg.size() > 1) {
        route->paramNames.emplace_back(seg.substr(1));
        if (route->paramNames.size() > kMaxParams) throw std::invalid_argument("too many parameters: " + path);
        // Names sit in the route and not in the node, so "/u/:id" and "/u/:name/x" share this
        // child.
        if (!n->param) n->param = std::make_unique<Node>();
        n = n->param.get();
      } else {
        auto& child = n->fixed[fold ? asciiLower(seg) : std::string(seg)];
        if (!child) child = std::make_unique<Node>();
        n = child.get();
      }
    }
    // Parameter names play no part in the position, so "/u/:id" and "/u/:name" collide here.
    if (n->route) throw std::invalid_argument("route registered twice: " + method + " " + path);
    compose(*route);
    // Must come before the move below, which empties route.
    routes.push_back(route.get());
    n->route = std::move(route);
  }
};

// Outer filters run before the new ones; this group itself is left unchanged.
Group Group::group(const std::string& relativePath, HandlersChain filters) const {
  HandlersChain all = filters_;
  all.insert(all.end(), std::make_move_iterator(filters.begin()), std::make_move_iterator(filters.end()));
  return Group(router_, joinPaths(base_, relativePath), std::move(all));
}

void Group::handle(const std::string& method, const std::string& relativePath, HandlersChain handlers) const {
  HandlersChain all = filters_;
  all.insert(all.end(), std::make_move_iterator(handlers.begin()), std::make_move_iterator(handlers.end()));
  router_->handle(method, joinPaths(base_, relativePath), std::move(all), inline_);
}

Group Group::quick(InlineTest when) const {
  Group g = *this;
  // An empty test on a route means a worker, so quick() without a condition stores one that
  // accepts each request.
  g.inline_ = when ? std::move(when) : InlineTest([](Ctx&) { return true; });
  return g;
}

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;

void Router::use(HandlerFunc middleware) {
  impl_->globals.push_back(std::move(middleware));
  // Routes registered earlier get the new middleware too, so its place among the handle() calls
  // does not matter.
  for (Route* r : impl_->routes) impl_->compose(*r);
  impl_->composeFallback();
}

Group Router::group(const std::string& prefix, HandlersChain filters) {
  return Group(this, joinPaths("/", prefix), std::move(filters));
}

void Router::noRoute(HandlersChain handlers) {
  impl_->noRouteOwn = std::move(handlers);
  impl_->composeFallback();
}

void Router::handle(const std::string& method, const std::string& fullPath, HandlersChain handlers,
                    InlineTest runsInline) {
  impl_->add(method, fullPath, std::move(handlers), std::move(runsInline));
}

void Router::foldCase(const std::string& prefix) { impl_->foldedPrefixes.push_back(asciiLower(joinPaths("/", prefix))); }

// Gives false when no route matches or the route has no test.
bool Router::runsInline(Ctx& c) const {
  Captures caps;
  std::string lowered;
  const std::string* key;
  const Route* r = impl_->find(c, caps, lowered, key);
  return r && r->runsInline && r->runsInline(c);
}

void Router::dispatch(Ctx& c) const {
  const std::string& path = c.path();
  Captures caps;
  std::string lowered;
  const std::string* key;
  if (const Route* r = impl_->find(c, caps, lowered, key)) {
    if (caps.count) {
      // Folding keeps byte lengths, so a capture's offset in the lowered path is its offset as sent.
      std::vector<std::pair<std::string, std::string>> params;
      params.reserve(caps.count);
      for (size_t i = 0; i < caps.count; ++i)
        params.emplace_back(r->paramNames[i], path.substr(caps.values[i].data() - key->data(), caps.values[i].size()));
      c.setParams(std::move(params));
    }
    // setHandlers gets a pointer into the route, so the chain must not be rebuilt while requests
    // run.
    c.setHandlers(&r->chain);
    c.next();
    return;
  }
  if (const Impl::Tree* t = impl_->tree(c.method())) {
    // A route that differs only by a trailing slash gets a redirect to its own spelling.
    if (path.size() > 1 && c.method() != "CONNECT") {
      // "/a/" is tried as "/a", and "/a" as "/a/". The size check leaves out "/", which would
      // become an empty path.
      std::string alt = path.ends_with('/') ? path.substr(0, path.size() - 1) : path + "/";
      Captures altCaps;
      if (Impl::lookup(*t, alt, altCaps)) {
        const std::string& raw = c.rawPath();
        std::string location = raw.ends_with('/') ? raw.substr(0, raw.size() - 1) : raw + "/";
        if (!c.rawQuery().empty()) location += "?" + c.rawQuery();
        // Clients may turn a redirected POST into a GET after 301; 307 makes them repeat the
        // method and body.
        c.redirect(c.method() == "GET" ? 301 : 307, location);
        return;
      }
    }
  }
  // Only a starting value: fallback handlers may answer or change the status. If they write
  // nothing, an unchanged 404 gets the plain text, and another status goes out without a body.
  c.setStatus(404);
  c.setHandlers(&impl_->noRouteChain);
  c.next();
  if (!c.written() && !c.hijacked()) {
    if (c.status() == 404)
      c.string(404, std::string(kNotFoundBody));
    else
      c.noBody(c.status());
  }
}

}  // namespace corvanta::http
