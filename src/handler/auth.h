#pragma once
// Route closures of the account area: sign-in, registration and the caller's own profile
// and password. Each answers in the plain convention (the record, or {"error": text}).
#include "platform/http/ctx.h"

namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

http::HandlerFunc loginHandler(service::Container& svc);
http::HandlerFunc registerHandler(service::Container& svc);
http::HandlerFunc meHandler(service::Container& svc);
http::HandlerFunc updateProfileHandler(service::Container& svc);
http::HandlerFunc changePasswordHandler(service::Container& svc);

}  // namespace corvanta::handler
