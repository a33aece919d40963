#pragma once
// Assembles the router: global filters (recovery, request log, CORS), the API routes and, when a
// web directory is configured, the front end.
#include <memory>

#include "platform/http/router.h"

namespace corvanta::config { struct Config; }
namespace corvanta::log { class Logger; }
namespace corvanta::service { class Container; }

namespace corvanta::server {

std::unique_ptr<http::Router> buildRouter(const config::Config& cfg, log::Logger& log, service::Container& svc);

}  // namespace corvanta::server
