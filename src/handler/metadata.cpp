/*
 * Fronts the metadata services: it scrapes a record or a library, exports NFO files, proxies
 * images and lists titles to discover. Both scrape routes refuse to work while the TMDb provider
 * is disabled. A library scrape is only started and answered with 202, while a single one is
 * waited for and answered with the record read again. The two discovery routes differ just in the
 * service method they hand to discoverList.
 */
#include "handler/metadata.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "model/json_form.h"
#include "service/discover.h"
#include "service/image_proxy.h"
#include "service/media.h"
#include "service/nfo.h"
#include "service/scraper.h"
#include "service/tmdb.h"

namespace corvanta::handler {

namespace {

// Both scrape routes need the TMDb key, whatever the library's type.
bool refuseWithoutTMDb(http::Ctx& c, const service::TMDbProvider& tmdb) {
  // True means that the 412 has already been written, so the caller must return without answering
  // again.
  if (tmdb.Enabled()) return false;
  PlainError(c, 412, "tmdb api key not configured");
  return true;
}

using ListFn = Result<std::optional<std::vector<service::Match>>> (service::DiscoverService::*)(const Context&) const;

void discoverList(const service::DiscoverService& discover, ListFn list, http::Ctx& c) {
  auto items = (discover.*list)(c.context());
  if (!items) return PlainError(c, 500, items.error().message());
  // An empty optional is a success without a list and shows as null, which clients can tell from
  // an empty array.
  c.json(200, {{"items", *items ? service::toJson(**items) : json::Json(nullptr)}});
}

}  // namespace

void scrapeLibraryHandler(const service::TMDbProvider& tmdb, service::ScraperService& scraper, http::Ctx& c) {
  if (refuseWithoutTMDb(c, tmdb)) return;
  // Yields no outcome to this handler, so the 202 says that the scrape was requested, not that it
  // worked.
  scraper.StartLibrary(c.param("id"));
  c.json(202, {{"status", "scraping"}});
}

void scrapeOneHandler(const service::MediaService& media, const service::TMDbProvider& tmdb,
                      service::ScraperService& scraper, http::Ctx& c) {
  // Looked up before the key is checked, so an unknown id gives 404 even when no key is
  // configured. A failed read gives 404 as well.
  auto found = media.GetMedia(c.context(), c.param("id"));
  if (!found || !*found) return PlainError(c, 404, "not found");
  if (refuseWithoutTMDb(c, tmdb)) return;
  if (auto st = scraper.EnrichOne(c.context(), **found); !st) return PlainError(c, 500, st.error().message());
  // Read again so that the answer shows the record as it stands after the scrape. It may have gone
  // in the meantime, hence the second 404.
  auto fresh = media.GetMedia(c.context(), c.param("id"));
  if (!fresh || !*fresh) return PlainError(c, 404, "not found");
  c.json(200, model::toJson(**fresh));
}

void exportNFOHandler(const service::NFOService& nfo, http::Ctx& c) {
  auto path = nfo.ExportOne(c.context(), c.param("id"));
  if (!path) return PlainError(c, 500, path.error().message());
  c.json(200, {{"path", *path}});
}

void exportLibraryNFOHandler(const service::NFOService& nfo, http::Ctx& c) {
  auto written = nfo.ExportLibrary(c.context(), c.param("id"));
  if (!written) return PlainError(c, 500, written.error().message());
  c.json(200, {{"written", *written}});
}

void imageProxyHandler(const service::ImageProxy& imageProxy, http::Ctx& c) {
  // Serve is handed the request and writes the image answer itself, so only a failure is answered
  // here.
  if (auto st = imageProxy.Serve(c.context(), c, c.query("url")); !st) PlainError(c, 400, st.error().message());
}

std::function<bool(const http::Ctx&)> imageCachedTest(const service::ImageProxy& imageProxy) {
  // Holds the proxy by reference, so the proxy must outlive the returned function.
  return [&imageProxy](const http::Ctx& c) { return imageProxy.Cached(c.query("url")); };
}

void trendingHandler(const service::DiscoverService& discover, http::Ctx& c) {
  discoverList(discover, &service::DiscoverService::Trending, c);
}

void popularHandler(const service::DiscoverService& discover, http::Ctx& c) {
  discoverList(discover, &service::DiscoverService::Popular, c);
}

}  // namespace corvanta::handler
