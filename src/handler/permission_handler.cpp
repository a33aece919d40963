/*
 * Shows and changes the permission flags of users, answering with the envelope. One handler
 * reports the caller's own flags, with the identity taken from the auth middleware. The other
 * three act on the user named in the path and first go through adminTarget, which checks the
 * request and answers a refusal itself. When the service fails, the detail is logged and the
 * client gets a fixed text.
 */
#include "handler/permission_handler.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "middleware/auth.h"
#include "model/json_form.h"
#include "platform/http/bind.h"
#include "platform/log/logger.h"
#include "service/permission_svc.h"

namespace corvanta::handler {

void PermissionHandler::GetMyPermissions(http::Ctx& c) const {
  // The id comes from the middleware and not from the path, so a caller cannot ask for another
  // user's flags here.
  const std::string userID = middleware::GetUserID(c);
  if (userID.empty()) return Error(c, 401, CodeUnauthorized, "authentication required");
  auto flags = permission_.GetPermissionMap(c.context(), userID);
  if (!flags) {
    log_.error("get my permissions failed", {{"error", flags.error()}});
    return Error(c, 500, CodeInternal, "internal error");
  }
  const std::string role = middleware::GetUserRole(c), tier = middleware::GetUserTier(c);
  // Made an object up front, so that a user without flags gets {} and not null.
  json::Json map = json::Json::object();
  for (const auto& [name, on] : *flags) map[name] = on;  // sorted by name
  json::Json data = json::Json::object();
  data["permissions"] = std::move(map);
  data["role"] = role;
  data["tier"] = tier;
  // Worked out from the same role and tier that are sent. It does not alter the flags in the map,
  // so a client has to look at both.
  data["is_super"] = service::PermissionService::IsSuperUser(role, tier);
  Success(c, data);
}

// On true, userID holds the id from the path. On false the answer has been written, so the caller
// must return at once. The id is tested before the role, so a missing id gives 400 even to a
// caller who is no administrator.
bool PermissionHandler::adminTarget(http::Ctx& c, std::string& userID) const {
  userID = c.param("id");
  if (userID.empty()) {
    Error(c, 400, CodeBadRequest, "user id required");
    return false;
  }
  if (middleware::GetUserRole(c) != "admin") {
    Error(c, 403, CodeForbidden, "admin only");
    return false;
  }
  return true;
}

void PermissionHandler::GetUserPermissions(http::Ctx& c) const {
  std::string userID;
  if (!adminTarget(c, userID)) return;
  auto record = permission_.GetByUserID(c.context(), userID);
  if (!record) {
    log_.error("get user permissions failed", {{"error", record.error()}});
    return Error(c, 500, CodeInternal, "internal error");
  }
  Success(c, model::toJson(*record));
}

void PermissionHandler::UpdateUserPermissions(http::Ctx& c) const {
  std::string userID;
  if (!adminTarget(c, userID)) return;
  std::map<std::string, bool> flags;
  auto bound = http::Binder("updatePermissionsReq").field("permissions", &flags, {http::required()}).bind(c.body());
  // The binder's own message is dropped in favour of a fixed text. Nothing has been changed at
  // this point.
  if (!bound) return Error(c, 400, CodeBadRequest, "invalid request");
  if (auto st = permission_.Update(c.context(), userID, flags); !st) {
    log_.error("update user permissions failed", {{"error", st.error()}, {"user_id", userID}});
    return Error(c, 500, CodeInternal, "internal error");
  }
  SuccessWithMessage(c, "permissions updated", nullptr);
}

void PermissionHandler::ResetUserPermissions(http::Ctx& c) const {
  std::string userID;
  if (!adminTarget(c, userID)) return;
  if (auto st = permission_.ResetToDefault(c.context(), userID); !st) {
    // The user_id logged is the account being reset, not the administrator who asked for it.
    log_.error("reset user permissions failed", {{"error", st.error()}, {"user_id", userID}});
    return Error(c, 500, CodeInternal, "internal error");
  }
  SuccessWithMessage(c, "permissions reset to default", nullptr);
}

}  // namespace corvanta::handler
