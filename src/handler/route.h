#pragma once
// route(fn, deps...): the one way a route's handler is bound. fn is a route function taking
// its dependencies first and the request last, or a member function of a handler object (the
// object then comes first); the result calls fn(deps..., c) for every request.
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/http/ctx.h"

namespace corvanta::handler {

namespace route_detail {

template <class T>
struct IsShared : std::false_type {};
template <class T>
struct IsShared<std::shared_ptr<T>> : std::true_type {};

// An lvalue (a service of the container, the logger) is held by reference: the container
// outlives the router. A shared_ptr (a handler object, a route's cache) is held by value, so
// the routes that use it keep it alive; so is every rvalue (a flag, a wrapped handler).
template <class D>
using Held = std::conditional_t<IsShared<std::remove_cvref_t<D>>::value, std::remove_cvref_t<D>, D>;

// A shared object is handed on as the object itself.
template <class D>
decltype(auto) pass(D& dep) {
  if constexpr (IsShared<std::remove_cv_t<D>>::value)
    return *dep;
  else
    return (dep);
}

}  // namespace route_detail

template <class Fn, class... Deps>
http::HandlerFunc route(Fn fn, Deps&&... deps) {
  return [fn, held = std::tuple<route_detail::Held<Deps>...>(std::forward<Deps>(deps)...)](http::Ctx& c) {
    std::apply([&](auto&... dep) { std::invoke(fn, route_detail::pass(dep)..., c); }, held);
  };
}

}  // namespace corvanta::handler
