#pragma once
// Route handlers of the metadata area: scraping one record or a library, NFO export, the
// image proxy and the two discovery lists. Plain convention (the bare record or
// {"error": text}); they keep no state, so any worker may run them.
#include <functional>

#include "platform/http/ctx.h"

namespace corvanta::service {
class DiscoverService;
class ImageProxy;
class MediaService;
class NFOService;
class ScraperService;
class TMDbProvider;
}  // namespace corvanta::service

namespace corvanta::handler {

void scrapeLibraryHandler(const service::TMDbProvider& tmdb, service::ScraperService& scraper, http::Ctx& c);
void scrapeOneHandler(const service::MediaService& media, const service::TMDbProvider& tmdb,
                      service::ScraperService& scraper, http::Ctx& c);
void exportNFOHandler(const service::NFOService& nfo, http::Ctx& c);
void exportLibraryNFOHandler(const service::NFOService& nfo, http::Ctx& c);
void imageProxyHandler(const service::ImageProxy& imageProxy, http::Ctx& c);
// True for an image request the cache answers (no outside call): such a request may run on
// the connection's I/O thread.
std::function<bool(const http::Ctx&)> imageCachedTest(const service::ImageProxy& imageProxy);
void trendingHandler(const service::DiscoverService& discover, http::Ctx& c);
void popularHandler(const service::DiscoverService& discover, http::Ctx& c);

}  // namespace corvanta::handler
