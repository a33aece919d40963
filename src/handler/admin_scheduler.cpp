#include "handler/admin_scheduler.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "service/container.h"
#include "service/scheduler.h"

namespace corvanta::handler {

http::HandlerFunc schedulerStatusHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    json::Json body = json::Json::object();
    body["jobs"] = service::toJSON(svc.Scheduler.Status());
    c.json(200, body);
  };
}

http::HandlerFunc schedulerRunHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    if (auto st = svc.Scheduler.RunNow(c.context(), c.param("name")); !st)
      return PlainError(c, 500, st.error().message());
    c.noBody(204);
  };
}

}  // namespace corvanta::handler
