#pragma once
// Administrators' view of the Emby client applications signed in to an account, and the
// revocation of one device token. Plain convention answers.
#include "platform/http/ctx.h"

namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

// GET /api/admin/users/:id/emby-devices: the devices, most recently used first.
http::HandlerFunc listEmbyDevicesHandler(service::Container& svc);
// DELETE /api/admin/users/:id/emby-devices/:device_id: 204, or 404 when the account has no
// such device. The client's next request with that token is refused.
http::HandlerFunc revokeEmbyDeviceHandler(service::Container& svc);

}  // namespace corvanta::handler
