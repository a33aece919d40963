#pragma once
// RefreshHandler: exchanging a refresh token for a new pair, and signing out (revoking every
// refresh token of the caller). Envelope answers. Holds the service container and the
// logger; stateless, thread-safe.
#include "platform/http/ctx.h"

namespace corvanta::log {
class Logger;
}
namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

class RefreshHandler {
 public:
  RefreshHandler(service::Container& svc, log::Logger& log) : svc_(svc), log_(log) {}

  void RefreshToken(http::Ctx& c) const;
  void Logout(http::Ctx& c) const;

 private:
  service::Container& svc_;
  log::Logger& log_;
};

inline RefreshHandler NewRefreshHandler(service::Container& svc, log::Logger& log) { return RefreshHandler(svc, log); }

}  // namespace corvanta::handler
