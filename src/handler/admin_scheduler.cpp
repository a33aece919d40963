/*
 * Answers the scheduler's job states as a JSON object and runs a job named in the path, holding
 * the reply back until RunNow has returned its outcome.
 */
#include "handler/admin_scheduler.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "service/scheduler.h"

namespace corvanta::handler {

void schedulerStatusHandler(const service::SchedulerService& scheduler, http::Ctx& c) {
  json::Json body = json::Json::object();
  body["jobs"] = service::toJSON(scheduler.Status());
  c.json(200, body);
}

void schedulerRunHandler(service::SchedulerService& scheduler, http::Ctx& c) {
  if (auto st = scheduler.RunNow(c.context(), c.param("name")); !st) return PlainError(c, 500, st.error().message());
  c.noBody(204);
}

}  // namespace corvanta::handler
