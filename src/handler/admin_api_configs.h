#pragma once
// Route closures of the admin API-key store under /api/admin/api-configs: list, show, partial
// update and key clearing, with masked keys. Plain convention answers.
#include "platform/http/ctx.h"

namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

http::HandlerFunc listAPIConfigsHandler(service::Container& svc);
http::HandlerFunc getAPIConfigHandler(service::Container& svc);
http::HandlerFunc updateAPIConfigHandler(service::Container& svc);
http::HandlerFunc deleteAPIConfigHandler(service::Container& svc);

}  // namespace corvanta::handler
