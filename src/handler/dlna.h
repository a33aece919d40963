#pragma once
// Route functions of casting: the renderers of the local network and the cast action. Plain
// convention answers.
#include "platform/http/ctx.h"

namespace corvanta::service {
class DLNAService;
}

namespace corvanta::handler {

void dlnaListHandler(service::DLNAService& dlna, http::Ctx& c);
void dlnaCastHandler(const service::DLNAService& dlna, http::Ctx& c);

}  // namespace corvanta::handler
