/*
 * Builds the router in one pass: global filters first, then the API routes, then the fallback for
 * requests that no route matches. The caller owns the result.
 */
#include "server/build_router.h"

#include "config/config.h"
#include "handler/register.h"
#include "middleware/cors.h"
#include "middleware/database_gate.h"
#include "middleware/request_logger.h"
#include "platform/http/recovery.h"
#include "repository/container.h"
#include "service/container.h"
#include "server/spa.h"

namespace corvanta::server {

std::unique_ptr<http::Router> buildRouter(const config::Config& cfg, log::Logger& log, service::Container& svc) {
  auto router = std::make_unique<http::Router>();
  router->use(http::recovery(log));
  router->use(middleware::RequestLogger(log));
  router->use(middleware::CORS(cfg.App.CORSOrigins));
  router->use(middleware::DatabaseGate(svc.Repo.DB));
  handler::Register(*router, cfg, log, svc);
  // One fallback is set in either case, since serveSPA registers its own noRoute handler.
  if (!cfg.App.WebDir.empty())
    serveSPA(*router, cfg.App.WebDir);
  else
    router->noRoute({notFound});
  return router;
}

}  // namespace corvanta::server
