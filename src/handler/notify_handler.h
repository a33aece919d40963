#pragma once
// NotifyHandler: the notification channels over HTTP, answering with the envelope (messages in
// Chinese are part of the interface). List, the provider catalogue, create, get, update,
// delete, and the test notification of one channel. Holds the notification service and the
// logger; stateless, thread-safe.
#include "platform/http/ctx.h"

namespace corvanta::log {
class Logger;
}
namespace corvanta::service {
class NotifierService;
class NotifyService;
}  // namespace corvanta::service

namespace corvanta::handler {

class NotifyHandler {
 public:
  NotifyHandler(service::NotifyService& notify, log::Logger& log) : notify_(notify), log_(log) {}

  void List(http::Ctx& c) const;
  void GetTypes(http::Ctx& c) const;
  void Create(http::Ctx& c) const;
  void Get(http::Ctx& c) const;
  void Update(http::Ctx& c) const;
  void Delete(http::Ctx& c) const;
  void Test(http::Ctx& c) const;

 private:
  service::NotifyService& notify_;
  log::Logger& log_;
};

inline NotifyHandler NewNotifyHandler(service::NotifyService& notify, log::Logger& log) {
  return NotifyHandler(notify, log);
}

// POST /api/admin/notify/test (plain answers): {"title", "body"} both required; sends through
// the settings-based notifier and answers 200 {"message": "notification dispatched"}.
void notifyTestHandler(const service::NotifierService& notifier, http::Ctx& c);

}  // namespace corvanta::handler
