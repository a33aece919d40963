#pragma once
// Route handlers of the library area: libraries, media records, the recycle bin, STRM
// addresses, season grouping, scans and re-probes. Each function returns the closure that
// Register attaches to its route; the closures answer in the plain convention (the bare
// record, 204, or {"error": text}) and reach the services through the container.
// The closures hold the container reference and, for the catalogue reads, a thread-safe cache
// of their answers (handler/answer_cache.h), so they may run on any worker thread.
#include <cstdint>
#include <string>

#include "platform/http/ctx.h"

namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

http::HandlerFunc listLibrariesHandler(service::Container& svc);
http::HandlerFunc createLibraryHandler(service::Container& svc);
http::HandlerFunc deleteLibraryHandler(service::Container& svc);
http::HandlerFunc scanLibraryHandler(service::Container& svc);
http::HandlerFunc listMediaHandler(service::Container& svc);
http::HandlerFunc listSeasonsHandler(service::Container& svc);
http::HandlerFunc getMediaHandler(service::Container& svc);
http::HandlerFunc searchMediaHandler(service::Container& svc);
http::HandlerFunc reprobeHandler(service::Container& svc);
http::HandlerFunc deleteMediaHandler(service::Container& svc);
http::HandlerFunc restoreMediaHandler(service::Container& svc);
http::HandlerFunc purgeMediaHandler(service::Container& svc);
http::HandlerFunc setSTRMHandler(service::Container& svc);
http::HandlerFunc clearSTRMHandler(service::Container& svc);
http::HandlerFunc importSTRMHandler(service::Container& svc);
http::HandlerFunc listRecycleHandler(service::Container& svc);

// A query number as the routes read it: optional sign and decimal digits; anything else is 0,
// a value beyond the 64-bit range is that range's end.
int64_t queryNumber(const std::string& text);

}  // namespace corvanta::handler
