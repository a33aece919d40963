#include "server/health.h"

#include <nlohmann/json.hpp>

namespace corvanta::server {

void healthCheck(http::Ctx& c) { c.json(200, json::Json{{"status", "ok"}}); }

// The API version is a constant of this endpoint, independent of the build label.
void versionInfo(http::Ctx& c) { c.json(200, json::Json{{"name", "Corvanta"}, {"version", "0.1.0"}}); }

}  // namespace corvanta::server
