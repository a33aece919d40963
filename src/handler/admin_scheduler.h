#pragma once
// The administrators' plain-JSON scheduler routes (behind AuthRequired and AdminRequired):
//   GET  /api/admin/scheduler            schedulerStatusHandler: 200 {"jobs": [...]}
//   POST /api/admin/scheduler/:name/run  schedulerRunHandler: runs the job to its end; 204, or
//                                        500 {"error": text} when the run failed
// Closures over the service container.
#include "platform/http/ctx.h"

namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

http::HandlerFunc schedulerStatusHandler(service::Container& svc);
http::HandlerFunc schedulerRunHandler(service::Container& svc);

}  // namespace corvanta::handler
