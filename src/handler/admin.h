#pragma once
// Route functions of the administrators' account area: the user list, role changes and
// deletions, the settings store and the audit log. Plain convention answers.
#include "platform/http/ctx.h"

namespace corvanta::service {
class AuditService;
class AuthService;
class ProfileService;
}  // namespace corvanta::service

namespace corvanta::handler {

void listUsersHandler(const service::AuthService& auth, http::Ctx& c);
void adminUpdateRoleHandler(const service::ProfileService& profile, http::Ctx& c);
void deleteUserHandler(const service::AuthService& auth, http::Ctx& c);
void listSettingsHandler(const service::ProfileService& profile, http::Ctx& c);
void updateSettingHandler(const service::ProfileService& profile, http::Ctx& c);
void recentLogsHandler(const service::AuditService& audit, http::Ctx& c);

}  // namespace corvanta::handler
