#pragma once
// PermissionHandler: the feature flags over HTTP, answering with the envelope. The caller's
// own flags (GetMyPermissions) and, for administrators, any user's record, its update and
// its reset. Holds the permission service and the logger; stateless, thread-safe.
#include "platform/http/ctx.h"

namespace corvanta::log {
class Logger;
}
namespace corvanta::service {
class PermissionService;
}

namespace corvanta::handler {

class PermissionHandler {
 public:
  PermissionHandler(service::PermissionService& permission, log::Logger& log) : permission_(permission), log_(log) {}

  void GetMyPermissions(http::Ctx& c) const;
  void GetUserPermissions(http::Ctx& c) const;
  void UpdateUserPermissions(http::Ctx& c) const;
  void ResetUserPermissions(http::Ctx& c) const;

 private:
  // The checks the administrator routes make themselves (behind the guards they always pass).
  bool adminTarget(http::Ctx& c, std::string& userID) const;

  service::PermissionService& permission_;
  log::Logger& log_;
};

inline PermissionHandler NewPermissionHandler(service::PermissionService& permission, log::Logger& log) {
  return PermissionHandler(permission, log);
}

}  // namespace corvanta::handler
