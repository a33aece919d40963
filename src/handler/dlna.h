#pragma once
// Route closures of casting: the renderers of the local network and the cast action. Plain
// convention answers.
#include "platform/http/ctx.h"

namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

http::HandlerFunc dlnaListHandler(service::Container& svc);
http::HandlerFunc dlnaCastHandler(service::Container& svc);

}  // namespace corvanta::handler
