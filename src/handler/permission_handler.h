#pragma once
// PermissionHandler: the feature flags over HTTP, answering with the envelope. The caller's
// own flags (GetMyPermissions) and, for administrators, any user's record, its update and
// its reset. Holds the service container and the logger; stateless, thread-safe.
#include "platform/http/ctx.h"

namespace corvanta::log {
class Logger;
}
namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

class PermissionHandler {
 public:
  PermissionHandler(service::Container& svc, log::Logger& log) : svc_(svc), log_(log) {}

  void GetMyPermissions(http::Ctx& c) const;
  void GetUserPermissions(http::Ctx& c) const;
  void UpdateUserPermissions(http::Ctx& c) const;
  void ResetUserPermissions(http::Ctx& c) const;

 private:
  // The checks the administrator routes make themselves (behind the guards they always pass).
  bool adminTarget(http::Ctx& c, std::string& userID) const;

  service::Container& svc_;
  log::Logger& log_;
};

inline PermissionHandler NewPermissionHandler(service::Container& svc, log::Logger& log) {
  return PermissionHandler(svc, log);
}

}  // namespace corvanta::handler
