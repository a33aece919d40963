#include "handler/events.h"

#include "platform/crypto/random.h"
#include "service/sse_hub.h"
#include "service/ws_hub.h"

namespace corvanta::handler {

void wsHandler(service::Hub& wsHub, http::Ctx& c) {
  // On failure the upgrade has already answered the handshake; nothing more is written.
  auto ws = c.upgradeWebSocket();
  if (!ws) return;
  auto id = crypto::newUUIDv4();
  if (service::attachWebSocket(ws, wsHub, id)) return;
  service::pumpWebSocket(c.context(), *ws, wsHub, id);
}

void sseHandler(service::SSEHub& sseHub, http::Ctx& c) {
  http::Headers headers;
  for (const auto& [name, value] : service::kSSEHeaders) headers.emplace(std::string(name), std::string(value));
  auto stream = c.startStream(200, headers);
  if (!stream) return;  // the client has gone
  if (service::attachSSE(stream, sseHub)) return;
  service::pumpSSE(c.context(), *stream, sseHub);
}

}  // namespace corvanta::handler
