/*
 * Lists casting devices and sends a media address to one of them, answering with the service's
 * result or its error text.
 */
#include "handler/dlna.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "platform/http/bind.h"
#include "service/dlna.h"

namespace corvanta::handler {

void dlnaListHandler(service::DLNAService& dlna, http::Ctx& c) {
  // Only the exact text "true" forces; force=1 or an absent value passes false.
  auto devices = dlna.Discover(c.context(), c.query("force") == "true");
  if (!devices) return PlainError(c, 500, devices.error().message());
  json::Json out = json::Json::object();
  out["devices"] = service::toJSON(*devices);
  c.json(200, out);
}

void dlnaCastHandler(const service::DLNAService& dlna, http::Ctx& c) {
  std::string controlURL, mediaURL;
  auto bound = http::Binder("castReq")
                   .field("control_url", &controlURL, {http::required()})
                   .field("media_url", &mediaURL, {http::required()})
                   .bind(c.body());
  if (!bound) return PlainError(c, 400, bound.error().message());
  // The status follows the kind of error here, unlike the fixed 500 of the list.
  if (auto st = dlna.Cast(c.context(), controlURL, mediaURL); !st)
    return PlainError(c, statusOf(st.error()), st.error().message());
  c.noBody(204);
}

}  // namespace corvanta::handler
