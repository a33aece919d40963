#pragma once
// The two push streams of the API, both for any signed-in caller (the guard takes the token
// from the Authorization header or the "token" query key):
//   GET /api/ws      wsHandler: upgrades to a WebSocket and sends every event of the hub as
//                    one text message, with a ping every 30 seconds;
//   GET /api/events  sseHandler: a server-sent-events stream opened with a "connected" event.
// Both detach from their request worker once set up and cost no thread while open (a transport
// that cannot detach keeps the worker until the stream ends). The hubs they take must
// outlive the connections.
#include "platform/http/ctx.h"

namespace corvanta::service {
class Hub;
class SSEHub;
}  // namespace corvanta::service

namespace corvanta::handler {

void wsHandler(service::Hub& wsHub, http::Ctx& c);
void sseHandler(service::SSEHub& sseHub, http::Ctx& c);

}  // namespace corvanta::handler
