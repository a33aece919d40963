#pragma once
// Route closures of the account area: sign-in, registration and the caller's own profile
// and password. Each answers in the plain convention (the record, or {"error": text}).
#include "platform/http/ctx.h"

#include <string>

namespace corvanta::service {
class Container;
class LoginThrottle;
}

namespace corvanta::handler {

// Answers 429 with Retry-After and returns true while the sign-in throttle holds this name
// and address back; both sign-ins (/api and /emby) ask it before checking the password.
bool refuseThrottled(http::Ctx& c, service::LoginThrottle& throttle, const std::string& username,
                     const std::string& ip);

http::HandlerFunc loginHandler(service::Container& svc);
http::HandlerFunc registerHandler(service::Container& svc);
http::HandlerFunc meHandler(service::Container& svc);
http::HandlerFunc updateProfileHandler(service::Container& svc);
http::HandlerFunc changePasswordHandler(service::Container& svc);

}  // namespace corvanta::handler
