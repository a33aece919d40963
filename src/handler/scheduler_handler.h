#pragma once
// SchedulerHandler: the scheduler's envelope-answering routes.
//   GET  /api/scheduler/tasks          ListTasks  (signed in)  data: the job statuses
//   POST /api/scheduler/tasks/:id/run  RunTask    (admin)      runs the job to its end
//   GET  /api/scheduler/status         GetStatus  (signed in)  the same as ListTasks
// Holds the service container and the process logger, both outliving it; stateless otherwise,
// so one instance serves every worker at once.
#include "platform/http/ctx.h"

namespace corvanta::service {
class Container;
}
namespace corvanta::log {
class Logger;
}

namespace corvanta::handler {

class SchedulerHandler {
 public:
  SchedulerHandler(service::Container& svc, log::Logger& log) : svc_(svc), log_(log) {}

  void ListTasks(http::Ctx& c) const;
  // Success (also for a name that matches no job): 200, code 0, "任务已触发执行". Failure:
  // 400, code 50001, "任务执行失败: " and the error text.
  void RunTask(http::Ctx& c) const;
  void GetStatus(http::Ctx& c) const;

 private:
  service::Container& svc_;
  log::Logger& log_;
};

inline SchedulerHandler NewSchedulerHandler(service::Container& svc, log::Logger& log) {
  return SchedulerHandler(svc, log);
}

}  // namespace corvanta::handler
