#pragma once
// SchedulerHandler: the scheduler's envelope-answering routes.
//   GET  /api/scheduler/tasks          ListTasks  (signed in)  data: the job statuses
//   POST /api/scheduler/tasks/:id/run  RunTask    (admin)      runs the job to its end
//   GET  /api/scheduler/status         GetStatus  (signed in)  the same as ListTasks
// Holds the scheduler service and the process logger, both outliving it; stateless otherwise,
// so one instance serves every worker at once.
#include "platform/http/ctx.h"

namespace corvanta::service {
class SchedulerService;
}
namespace corvanta::log {
class Logger;
}

namespace corvanta::handler {

class SchedulerHandler {
 public:
  SchedulerHandler(service::SchedulerService& scheduler, log::Logger& log) : scheduler_(scheduler), log_(log) {}

  void ListTasks(http::Ctx& c) const;
  // Success (also for a name that matches no job): 200, code 0, "任务已触发执行". Failure:
  // 400, code 50001, "任务执行失败: " and the error text.
  void RunTask(http::Ctx& c) const;
  void GetStatus(http::Ctx& c) const;

 private:
  service::SchedulerService& scheduler_;
  log::Logger& log_;
};

inline SchedulerHandler NewSchedulerHandler(service::SchedulerService& scheduler, log::Logger& log) {
  return SchedulerHandler(scheduler, log);
}

}  // namespace corvanta::handler
