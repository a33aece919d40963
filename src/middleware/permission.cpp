#include "middleware/permission.h"

#include "handler/response.h"
#include "middleware/auth.h"
#include "platform/log/logger.h"
#include "service/permission_svc.h"

namespace corvanta::middleware {

http::HandlerFunc RequirePermission(service::PermissionService& permissions, log::Logger& log, std::string flag) {
  return [&permissions, &log, flag = std::move(flag)](http::Ctx& c) {
    if (service::PermissionService::IsSuperUser(GetUserRole(c), GetUserTier(c))) return c.next();
    auto flags = permissions.GetPermissionMap(c.context(), GetUserID(c));
    if (!flags) {
      log.error("get my permissions failed", {{"error", flags.error()}});
      return handler::Refuse(c, 500, handler::CodeInternal, "internal error");
    }
    auto it = flags->find(flag);
    if (it == flags->end() || !it->second) return handler::Refuse(c, 403, handler::CodeForbidden, "forbidden");
    c.next();
  };
}

}  // namespace corvanta::middleware
