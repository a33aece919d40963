#include "handler/events.h"

#include "platform/crypto/random.h"
#include "service/container.h"
#include "service/sse_hub.h"
#include "service/ws_hub.h"

namespace corvanta::handler {

http::HandlerFunc wsHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    // On failure the upgrade has already answered the handshake; nothing more is written.
    auto ws = c.upgradeWebSocket();
    if (!ws) return;
    auto id = crypto::newUUIDv4();
    if (service::attachWebSocket(ws, svc.WSHub, id)) return;
    service::pumpWebSocket(c.context(), *ws, svc.WSHub, id);
  };
}

http::HandlerFunc sseHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    http::Headers headers;
    for (const auto& [name, value] : service::kSSEHeaders) headers.emplace(std::string(name), std::string(value));
    auto stream = c.startStream(200, headers);
    if (!stream) return;  // the client has gone
    if (service::attachSSE(stream, svc.SSEHub)) return;
    service::pumpSSE(c.context(), *stream, svc.SSEHub);
  };
}

}  // namespace corvanta::handler
