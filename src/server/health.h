#pragma once
// The two unauthenticated shell endpoints: GET /api/health and GET /api/version.
#include "platform/http/ctx.h"

namespace corvanta::server {

void healthCheck(http::Ctx& c);
void versionInfo(http::Ctx& c);

}  // namespace corvanta::server
