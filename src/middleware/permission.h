#pragma once
// RequirePermission: the route filter for the feature flags that guard routes. Placed after
// AuthRequired; super users (role "admin" or tier "plus") always pass, others pass only when
// their flag is true (a user without a stored permission row is judged by the defaults).
// Refusals end the request: 403 {"code":40301,"message":"forbidden"}, or 500 when the flags
// cannot be read. Holds references to the service and the logger; thread-safe.
#include <string>

#include "platform/http/ctx.h"

namespace corvanta::log {
class Logger;
}
namespace corvanta::service {
class PermissionService;
}

namespace corvanta::middleware {

http::HandlerFunc RequirePermission(service::PermissionService& permissions, log::Logger& log, std::string flag);

}  // namespace corvanta::middleware
