#pragma once
// Serves the single-page web front end from a directory: /assets/* and /favicon.ico as files,
// every unmatched request outside /api/ as index.html (the client routes it).
#include <string>

#include "platform/http/router.h"

namespace corvanta::server {

void serveSPA(http::Router& router, const std::string& webDir);

// The fallback used when no front end is configured: 404 "404 page not found".
void notFound(http::Ctx& c);

}  // namespace corvanta::server
