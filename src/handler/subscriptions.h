#pragma once
// Route handlers of the RSS subscriptions, in the plain convention ({"error": text} on
// failure). Stateless closures over the service container; any number may run at once.
#include "platform/http/ctx.h"

namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

// GET /api/subscriptions: {"items": every subscription, newest first}.
http::HandlerFunc listSubscriptionsHandler(service::Container& svc);
// POST /api/subscriptions {"name", "feed_url", "filter", "enabled" (true when absent)}: the new
// row, owned by the requester; 400 with the error text.
http::HandlerFunc createSubscriptionHandler(service::Container& svc);
// DELETE /api/subscriptions/:id: 204; 500 with the error text.
http::HandlerFunc deleteSubscriptionHandler(service::Container& svc);
// POST /api/subscriptions/:id/run: {"queued": n}; 500 with the error text.
http::HandlerFunc runSubscriptionHandler(service::Container& svc);

}  // namespace corvanta::handler
