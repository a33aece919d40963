#pragma once
// Global request filters: the access log entry "http" for every exchange, and CORS.
// Both are built once and hold only their construction arguments; safe on every worker.
#include <string>
#include <vector>

#include "platform/http/ctx.h"

namespace corvanta::log { class Logger; }

namespace corvanta::middleware {

// Runs the rest of the chain, then logs "http" with method, path (no query), status, dur, ip.
// An exchange whose handler threw is not logged here (the recovery filter reports it).
http::HandlerFunc RequestLogger(log::Logger& log);

}  // namespace corvanta::middleware
