#pragma once
// Route handlers of the metadata area: scraping one record or a library, NFO export, the
// image proxy and the two discovery lists. Plain convention (the bare record or
// {"error": text}); the closures hold only the container reference, so any worker may run them.
#include <functional>

#include "platform/http/ctx.h"

namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

http::HandlerFunc scrapeLibraryHandler(service::Container& svc);
http::HandlerFunc scrapeOneHandler(service::Container& svc);
http::HandlerFunc exportNFOHandler(service::Container& svc);
http::HandlerFunc exportLibraryNFOHandler(service::Container& svc);
http::HandlerFunc imageProxyHandler(service::Container& svc);
// True for an image request the cache answers (no outside call): such a request may run on
// the connection's I/O thread.
std::function<bool(const http::Ctx&)> imageCachedTest(service::Container& svc);
http::HandlerFunc trendingHandler(service::Container& svc);
http::HandlerFunc popularHandler(service::Container& svc);

}  // namespace corvanta::handler
