/*
 * Each handler makes one service call and turns its result into an answer: a failure becomes a
 * PlainError with the service's message, a success becomes JSON with 200 or an empty 204. Handlers
 * that take a body bind it first and answer 400 before the service is reached.
 */
#include "handler/admin.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "handler/user_json.h"
#include "model/json_form.h"
#include "platform/http/bind.h"
#include "service/audit.h"
#include "service/auth.h"
#include "service/profile.h"

namespace corvanta::handler {

void listUsersHandler(const service::AuthService& auth, http::Ctx& c) {
  auto users = auth.ListUsers(c.context());
  // Returning here matters: the dereference below needs a result that holds a value, and a second
  // answer must not follow the first.
  if (!users) return PlainError(c, 500, users.error().message());
  c.json(200, model::toJson(*users));
}

void adminUpdateRoleHandler(const service::ProfileService& profile, http::Ctx& c) {
  std::string role;
  auto bound = http::Binder("adminUpdateRoleReq").field("role", &role, {http::required()}).bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());
  auto user = profile.AdminUpdateRole(c.context(), c.param("id"), role);
  // A failure of this call answers 400, where the other service calls in these handlers answer
  // 500.
  if (!user) return PlainError(c, 400, user.error().message());
  c.json(200, userOrNull(*user));
}

void deleteUserHandler(const service::AuthService& auth, http::Ctx& c) {
  if (auto st = auth.DeleteUser(c.context(), c.param("id")); !st) return PlainError(c, 500, st.error().message());
  c.noBody(204);
}

void listSettingsHandler(const service::ProfileService& profile, http::Ctx& c) {
  auto settings = profile.ListSettings(c.context());
  if (!settings) return PlainError(c, 500, settings.error().message());
  c.json(200, model::toJson(*settings));
}

void updateSettingHandler(const service::ProfileService& profile, http::Ctx& c) {
  std::string key, value;
  // Only the key carries rules. A value that is left out reaches PutSetting as an empty string.
  auto bound = http::Binder("settingReq")
                   .field("key", &key, {http::required(), http::max(128), http::noControl()})
                   .field("value", &value)
                   .bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());
  if (auto st = profile.PutSetting(c.context(), key, value); !st) return PlainError(c, 500, st.error().message());
  c.noBody(204);
}

void recentLogsHandler(const service::AuditService& audit, http::Ctx& c) {
  // The number of entries is fixed by the service's constant; the request cannot ask for more.
  auto entries = audit.Recent(c.context(), service::kRecentAuditEntries);
  if (!entries) return PlainError(c, 500, entries.error().message());
  c.json(200, model::toJson(*entries));
}

}  // namespace corvanta::handler
