/*
 * Answers scheduler requests in the envelope form by calling the scheduler service and turning its
 * result into Success or Error.
 */
#include "handler/scheduler_handler.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "service/scheduler.h"

namespace corvanta::handler {

void SchedulerHandler::ListTasks(http::Ctx& c) const { Success(c, service::toJSON(scheduler_.Status())); }

void SchedulerHandler::RunTask(http::Ctx& c) const {
  const std::string name = c.param("id");
  // A failed run returns here, so the success answer below is not written as well.
  if (auto st = scheduler_.RunNow(c.context(), name); !st) {
    return Error(c, 400, CodeInternal, "任务执行失败: " + st.error().message());
  }
  SuccessWithMessage(c, "任务已触发执行", nullptr);
}

void SchedulerHandler::GetStatus(http::Ctx& c) const { ListTasks(c); }

}  // namespace corvanta::handler
