#include "handler/metadata.h"

#include <nlohmann/json.hpp>

#include "handler/response.h"
#include "model/json_form.h"
#include "service/container.h"
#include "service/discover.h"
#include "service/image_proxy.h"
#include "service/media.h"
#include "service/nfo.h"
#include "service/scraper.h"
#include "service/tmdb.h"

namespace corvanta::handler {

namespace {

// Both scrape routes need the TMDb key, whatever the library's type.
bool refuseWithoutTMDb(http::Ctx& c, const service::Container& svc) {
  if (svc.TMDb.Enabled()) return false;
  PlainError(c, 412, "tmdb api key not configured");
  return true;
}

using ListFn = Result<std::optional<std::vector<service::Match>>> (service::DiscoverService::*)(const Context&) const;

http::HandlerFunc discoverList(service::Container& svc, ListFn list) {
  return [&svc, list](http::Ctx& c) {
    auto items = (svc.Discover.*list)(c.context());
    if (!items) return PlainError(c, 500, items.error().message());
    c.json(200, {{"items", *items ? service::toJson(**items) : json::Json(nullptr)}});
  };
}

}  // namespace

http::HandlerFunc scrapeLibraryHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    if (refuseWithoutTMDb(c, svc)) return;
    svc.Scraper.StartLibrary(c.param("id"));
    c.json(202, {{"status", "scraping"}});
  };
}

http::HandlerFunc scrapeOneHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto found = svc.Media.GetMedia(c.context(), c.param("id"));
    if (!found || !*found) return PlainError(c, 404, "not found");
    if (refuseWithoutTMDb(c, svc)) return;
    if (auto st = svc.Scraper.EnrichOne(c.context(), **found); !st) return PlainError(c, 500, st.error().message());
    auto fresh = svc.Media.GetMedia(c.context(), c.param("id"));
    if (!fresh || !*fresh) return PlainError(c, 404, "not found");
    c.json(200, model::toJson(**fresh));
  };
}

http::HandlerFunc exportNFOHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto path = svc.NFO.ExportOne(c.context(), c.param("id"));
    if (!path) return PlainError(c, 500, path.error().message());
    c.json(200, {{"path", *path}});
  };
}

http::HandlerFunc exportLibraryNFOHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    auto written = svc.NFO.ExportLibrary(c.context(), c.param("id"));
    if (!written) return PlainError(c, 500, written.error().message());
    c.json(200, {{"written", *written}});
  };
}

http::HandlerFunc imageProxyHandler(service::Container& svc) {
  return [&svc](http::Ctx& c) {
    if (auto st = svc.ImageProxy.Serve(c.context(), c, c.query("url")); !st)
      PlainError(c, 400, st.error().message());
  };
}

std::function<bool(const http::Ctx&)> imageCachedTest(service::Container& svc) {
  return [&svc](const http::Ctx& c) { return svc.ImageProxy.Cached(c.query("url")); };
}

http::HandlerFunc trendingHandler(service::Container& svc) {
  return discoverList(svc, &service::DiscoverService::Trending);
}

http::HandlerFunc popularHandler(service::Container& svc) {
  return discoverList(svc, &service::DiscoverService::Popular);
}

}  // namespace corvanta::handler
