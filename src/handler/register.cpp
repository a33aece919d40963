#include "handler/register.h"

#include "config/config.h"
#include "server/health.h"
#include "service/container.h"

namespace corvanta::handler {

void Register(http::Router& router, const config::Config& cfg, log::Logger& log, service::Container& svc) {
  (void)cfg;
  (void)log;
  (void)svc;
  auto api = router.group("/api");
  api.GET("/health", {server::healthCheck});
  api.GET("/version", {server::versionInfo});
}

}  // namespace corvanta::handler
