#pragma once
// RefreshHandler: exchanging a refresh token for a new pair, and signing out (revoking every
// refresh token of the caller). Envelope answers. Holds the token service and the
// logger; stateless, thread-safe.
#include "platform/http/ctx.h"

namespace corvanta::log {
class Logger;
}
namespace corvanta::service {
class TokenService;
}

namespace corvanta::handler {

class RefreshHandler {
 public:
  RefreshHandler(service::TokenService& token, log::Logger& log) : token_(token), log_(log) {}

  void RefreshToken(http::Ctx& c) const;
  void Logout(http::Ctx& c) const;

 private:
  service::TokenService& token_;
  log::Logger& log_;
};

inline RefreshHandler NewRefreshHandler(service::TokenService& token, log::Logger& log) {
  return RefreshHandler(token, log);
}

}  // namespace corvanta::handler
