#pragma once
// Route functions of the RSS subscriptions, in the plain convention ({"error": text} on
// failure). Stateless; any number may run at once.
#include "platform/http/ctx.h"

namespace corvanta::service {
class SubscriptionService;
}

namespace corvanta::handler {

// GET /api/subscriptions: {"items": every subscription, newest first}.
void listSubscriptionsHandler(service::SubscriptionService& subscription, http::Ctx& c);
// POST /api/subscriptions {"name", "feed_url", "filter", "enabled" (true when absent)}: the new
// row, owned by the requester; 400 with the error text.
void createSubscriptionHandler(service::SubscriptionService& subscription, http::Ctx& c);
// DELETE /api/subscriptions/:id: 204; 500 with the error text.
void deleteSubscriptionHandler(service::SubscriptionService& subscription, http::Ctx& c);
// POST /api/subscriptions/:id/run: {"queued": n}; 500 with the error text.
void runSubscriptionHandler(service::SubscriptionService& subscription, http::Ctx& c);

}  // namespace corvanta::handler
