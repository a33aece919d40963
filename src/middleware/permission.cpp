/*
 * Builds a request filter that passes super users at once and checks one named flag in the
 * permission map for the rest.
 */
#include "middleware/permission.h"

#include "middleware/auth.h"
#include "middleware/refusal.h"
#include "platform/log/logger.h"
#include "service/permission_svc.h"

namespace corvanta::middleware {

http::HandlerFunc RequirePermission(service::PermissionService& permissions, log::Logger& log, std::string flag) {
  return [&permissions, &log, flag = std::move(flag)](http::Ctx& c) {
    if (service::PermissionService::IsSuperUser(GetUserRole(c), GetUserTier(c))) return c.next();
    auto flags = permissions.GetPermissionMap(c.context(), GetUserID(c));
    if (!flags) {
      log.error("get my permissions failed", {{"error", flags.error()}});
      return Refuse(c, 500, CodeInternal, "internal error");
    }
    auto it = flags->find(flag);
    // A flag missing from the map is refused like a false one, so a misspelt flag name locks
    // ordinary users out instead of opening the route.
    if (it == flags->end() || !it->second) return Refuse(c, 403, CodeForbidden, "forbidden");
    c.next();
  };
}

}  // namespace corvanta::middleware
