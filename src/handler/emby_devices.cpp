/*
 * Turns each result of the device service into a plain answer: a failed call becomes 500, success
 * the device list or an empty 204.
 */
#include "handler/emby_devices.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "service/emby_compat.h"

namespace corvanta::handler {

void listEmbyDevicesHandler(const service::EmbyService& emby, http::Ctx& c) {
  auto devices = emby.ListDevices(c.context(), c.param("id"));
  if (!devices) return PlainError(c, 500, devices.error().message());
  c.json(200, *devices);
}

void revokeEmbyDeviceHandler(const service::EmbyService& emby, http::Ctx& c) {
  auto removed = emby.RevokeDevice(c.context(), c.param("id"), c.param("device_id"));
  if (!removed) return PlainError(c, 500, removed.error().message());
  // The result wraps a bool, so a call that worked can still carry false, answered as 404.
  if (!*removed) return PlainError(c, 404, "not found");
  c.noBody(204);
}

}  // namespace corvanta::handler
