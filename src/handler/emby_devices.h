#pragma once
// Administrators' view of the Emby client applications signed in to an account, and the
// revocation of one device token. Plain convention answers.
#include "platform/http/ctx.h"

namespace corvanta::service {
class EmbyService;
}

namespace corvanta::handler {

// GET /api/admin/users/:id/emby-devices: the devices, most recently used first.
void listEmbyDevicesHandler(const service::EmbyService& emby, http::Ctx& c);
// DELETE /api/admin/users/:id/emby-devices/:device_id: 204, or 404 when the account has no
// such device. The client's next request with that token is refused.
void revokeEmbyDeviceHandler(const service::EmbyService& emby, http::Ctx& c);

}  // namespace corvanta::handler
