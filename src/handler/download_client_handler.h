#pragma once
// DownloadClientHandler: the registered download clients over HTTP, answering with the
// envelope (messages in Chinese are part of the interface).
//   GET    /api/download-clients           List    every client, oldest first
//   POST   /api/download-clients           Create  stores it, then registers it in the background
//   GET    /api/download-clients/:id       Get
//   PUT    /api/download-clients/:id       Update  changes what is sent, then re-registers it
//   DELETE /api/download-clients/:id       Delete  also drops it from the registry
//   POST   /api/download-clients/:id/test  Test    the adapter's check, waited for
// Passwords and extra settings are stored encrypted and never answered. Holds the download
// manager, the process stop context and the logger; stateless otherwise, thread-safe.
#include "platform/context.h"
#include "platform/http/ctx.h"

namespace corvanta::log {
class Logger;
}
namespace corvanta::service {
class DownloadManager;
}

namespace corvanta::handler {

class DownloadClientHandler {
 public:
  DownloadClientHandler(service::DownloadManager& downloadMgr, const Context& stopContext, log::Logger& log)
      : downloadMgr_(downloadMgr), stopContext_(stopContext), log_(log) {}

  void List(http::Ctx& c) const;
  void Create(http::Ctx& c) const;
  void Get(http::Ctx& c) const;
  void Update(http::Ctx& c) const;
  void Delete(http::Ctx& c) const;
  void Test(http::Ctx& c) const;

 private:
  service::DownloadManager& downloadMgr_;
  const Context& stopContext_;  // the process stop context, for registrations in the background
  log::Logger& log_;
};

inline DownloadClientHandler NewDownloadClientHandler(service::DownloadManager& downloadMgr, const Context& stopContext,
                                                      log::Logger& log) {
  return DownloadClientHandler(downloadMgr, stopContext, log);
}

}  // namespace corvanta::handler
