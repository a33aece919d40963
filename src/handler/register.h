#pragma once
// Register attaches every API route to the router: groups, guards and handlers. The route
// table lives in register.cpp so a reader reaches any route's code in two hops.
#include "platform/http/router.h"

namespace corvanta::config { struct Config; }
namespace corvanta::log { class Logger; }
namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

void Register(http::Router& router, const config::Config& cfg, log::Logger& log, service::Container& svc);

}  // namespace corvanta::handler
