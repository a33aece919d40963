#pragma once
// Route functions of the admin API-key store under /api/admin/api-configs: list, show, partial
// update and key clearing, with masked keys. Plain convention answers.
#include "platform/http/ctx.h"

namespace corvanta::service {
class APIConfigService;
}

namespace corvanta::handler {

void listAPIConfigsHandler(const service::APIConfigService& apiConfig, http::Ctx& c);
void getAPIConfigHandler(const service::APIConfigService& apiConfig, http::Ctx& c);
void updateAPIConfigHandler(const service::APIConfigService& apiConfig, http::Ctx& c);
void deleteAPIConfigHandler(const service::APIConfigService& apiConfig, http::Ctx& c);

}  // namespace corvanta::handler
