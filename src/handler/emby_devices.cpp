#include "handler/emby_devices.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "service/container.h"
#include "service/emby_compat.h"

namespace corvanta::handler {

http::HandlerFunc listEmbyDevicesHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto devices = svc.Emby.ListDevices(c.context(), c.param("id"));
    if (!devices) return PlainError(c, 500, devices.error().message());
    c.json(200, *devices);
  };
}

http::HandlerFunc revokeEmbyDeviceHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto removed = svc.Emby.RevokeDevice(c.context(), c.param("id"), c.param("device_id"));
    if (!removed) return PlainError(c, 500, removed.error().message());
    if (!*removed) return PlainError(c, 404, "not found");
    c.noBody(204);
  };
}

}  // namespace corvanta::handler
