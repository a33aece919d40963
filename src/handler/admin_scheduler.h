#pragma once
// The administrators' plain-JSON scheduler routes (behind AuthRequired and AdminRequired):
//   GET  /api/admin/scheduler            schedulerStatusHandler: 200 {"jobs": [...]}
//   POST /api/admin/scheduler/:name/run  schedulerRunHandler: runs the job to its end; 204, or
//                                        500 {"error": text} when the run failed
// Both take the scheduler service.
#include "platform/http/ctx.h"

namespace corvanta::service {
class SchedulerService;
}

namespace corvanta::handler {

void schedulerStatusHandler(const service::SchedulerService& scheduler, http::Ctx& c);
void schedulerRunHandler(service::SchedulerService& scheduler, http::Ctx& c);

}  // namespace corvanta::handler
