/*
 * Serves the subscription routes by reading the request, calling SubscriptionService and writing
 * its result or its error text as plain JSON. Creation depends on its order: defaults first, then
 * the bound body, then the owner, then the service call. Each failure returns at once, so a
 * request gets a single answer.
 */
#include "handler/subscriptions.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "model/json_form.h"
#include "platform/http/bind.h"
#include "service/subscription.h"

namespace corvanta::handler {

void listSubscriptionsHandler(service::SubscriptionService& subscription, http::Ctx& c) {
  auto subs = subscription.List(c.context());
  if (!subs) return PlainError(c, 500, subs.error().message());
  json::Json body = json::Json::object();
  body["items"] = model::toJson(*subs);
  c.json(200, body);
}

void createSubscriptionHandler(service::SubscriptionService& subscription, http::Ctx& c) {
  model::Subscription sub;
  sub.Enabled = true;  // when the body leaves it out
  auto st = http::Binder("createSubscriptionReq")
                .field("name", &sub.Name, {http::required()})
                .field("feed_url", &sub.FeedURL, {http::required()})
                .named("FeedURL")
                .field("filter", &sub.Filter)
                .field("enabled", &sub.Enabled)
                .bind(c.body());
  if (!st) return PlainError(c, 400, st.error().message());
  // Set after binding and not among the bound fields, so a user id in the body cannot choose the
  // owner.
  sub.UserID = toString(c, "ctx_user_id");
  if (auto created = subscription.Create(c.context(), sub); !created)
    return PlainError(c, 400, created.error().message());
  c.json(200, model::toJson(sub));
}

void deleteSubscriptionHandler(service::SubscriptionService& subscription, http::Ctx& c) {
  if (auto st = subscription.Delete(c.context(), c.param("id")); !st) return PlainError(c, 500, st.error().message());
  c.noBody(204);
}

void runSubscriptionHandler(service::SubscriptionService& subscription, http::Ctx& c) {
  auto queued = subscription.RunNow(c.context(), c.param("id"));
  if (!queued) return PlainError(c, 500, queued.error().message());
  // The nested braces make an object, not an array: a count of three answers {"queued": 3}.
  c.json(200, json::Json{{"queued", *queued}});
}

}  // namespace corvanta::handler
