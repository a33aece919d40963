#pragma once
// Route closures of the administrators' account area: the user list, role changes and
// deletions, the settings store and the audit log. Plain convention answers.
#include "platform/http/ctx.h"

namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

http::HandlerFunc listUsersHandler(service::Container& svc);
http::HandlerFunc adminUpdateRoleHandler(service::Container& svc);
http::HandlerFunc deleteUserHandler(service::Container& svc);
http::HandlerFunc listSettingsHandler(service::Container& svc);
http::HandlerFunc updateSettingHandler(service::Container& svc);
http::HandlerFunc recentLogsHandler(service::Container& svc);

}  // namespace corvanta::handler
