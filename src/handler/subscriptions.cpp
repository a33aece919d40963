#include "handler/subscriptions.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "model/json_form.h"
#include "platform/http/bind.h"
#include "service/container.h"
#include "service/subscription.h"

namespace corvanta::handler {

http::HandlerFunc listSubscriptionsHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto subs = svc.Subscription.List(c.context());
    if (!subs) return PlainError(c, 500, subs.error().message());
    json::Json body = json::Json::object();
    body["items"] = model::toJson(*subs);
    c.json(200, body);
  };
}

http::HandlerFunc createSubscriptionHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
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
    sub.UserID = toString(c, "ctx_user_id");
    if (auto created = svc.Subscription.Create(c.context(), sub); !created)
      return PlainError(c, 400, created.error().message());
    c.json(200, model::toJson(sub));
  };
}

http::HandlerFunc deleteSubscriptionHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    if (auto st = svc.Subscription.Delete(c.context(), c.param("id")); !st)
      return PlainError(c, 500, st.error().message());
    c.noBody(204);
  };
}

http::HandlerFunc runSubscriptionHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto queued = svc.Subscription.RunNow(c.context(), c.param("id"));
    if (!queued) return PlainError(c, 500, queued.error().message());
    c.json(200, json::Json{{"queued", *queued}});
  };
}

}  // namespace corvanta::handler
