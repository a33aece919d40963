#pragma once
// Route functions of the account area: sign-in, registration and the caller's own profile
// and password. Each answers in the plain convention (the record, or {"error": text}).
#include "platform/http/ctx.h"

#include <string>

namespace corvanta::service {
class AuditService;
class AuthService;
class LoginThrottle;
class ProfileService;
}  // namespace corvanta::service

namespace corvanta::handler {

// Answers 429 with Retry-After and returns true while the sign-in throttle holds this name
// and address back; both sign-ins (/api and /emby) ask it before checking the password.
bool refuseThrottled(http::Ctx& c, service::LoginThrottle& throttle, const std::string& username,
                     const std::string& ip);

void loginHandler(const service::AuthService& auth, service::LoginThrottle& throttle,
                  const service::AuditService& audit, http::Ctx& c);
void registerHandler(const service::AuthService& auth, http::Ctx& c);
void meHandler(const service::ProfileService& profile, http::Ctx& c);
void updateProfileHandler(const service::ProfileService& profile, http::Ctx& c);
void changePasswordHandler(const service::AuthService& auth, http::Ctx& c);

}  // namespace corvanta::handler
