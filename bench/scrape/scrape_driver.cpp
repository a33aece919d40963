// Scrape benchmark driver: EnrichLibrary over N "pending" movie records in a fresh database,
// with the server's own scraper and providers, against a stand-in TMDb on 127.0.0.1 that
// answers every search after a fixed latency. For comparison it first sends the same N
// searches with a bare HTTP client (the network and the stand-in alone). Prints one JSON line.
//
//   scrape_driver --db FILE [--records 300] [--latency-ms 20] [--pause-ms 250]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "database/db.h"
#include "database/migrate.h"
#include "platform/client/http_client.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/log/logger.h"
#include "repository/container.h"
#include "repository/record_store.h"
#include "service/bangumi.h"
#include "service/fanart.h"
#include "service/scraper.h"
#include "service/thetvdb.h"
#include "service/tmdb.h"
#include "service/ws_hub.h"

using namespace corvanta;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  std::string dbPath;
  int records = 300, latencyMs = 20, pauseMs = 250;
  // Options are read in pairs, so a last flag with no value after it is ignored, and so is an
  // unknown flag together with its value. atoi turns a value that is not a number into 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--db") dbPath = v;
    else if (k == "--records") records = std::atoi(v.c_str());
    else if (k == "--latency-ms") latencyMs = std::atoi(v.c_str());
    else if (k == "--pause-ms") pauseMs = std::atoi(v.c_str());
  }
  if (dbPath.empty()) {
    std::fprintf(stderr, "usage: %s --db FILE [--records N] [--latency-ms MS] [--pause-ms MS]\n", argv[0]);
    return 2;
  }

  // The stand-in TMDb: one result for every query, after the latency.
  http::Router router;
  // No route is registered, so this fallback handler answers every path, whatever the query asks
  // for. The sleep is inside the handler, so each request pays the latency in full, from the bare
  // client and the scraper alike.
  router.noRoute({[latencyMs](http::Ctx& c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs));
    c.json(200, {{"results",
                  {{{"id", 949},
                    {"title", "Heat"},
                    {"overview", "A heist."},
                    {"poster_path", "/heat.jpg"},
                    {"release_date", "1995-12-15"},
                    {"vote_average", 7.9}}}}});
  }});
  http::ServerOptions sopts;
  sopts.host = "127.0.0.1";
  // Port 0 lets the system pick a free port; the real number can be read from server.port() only
  // once listen has succeeded.
  sopts.port = 0;
  http::Server server(router, sopts, *log::nop());
  // Listening comes before the serving thread starts, so the base URL below can be built at once.
  if (!server.listen()) return std::fprintf(stderr, "listen failed\n"), 1;
  std::thread serving([&] { (void)server.serve(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

  config::Config cfg;
  cfg.Endpoints.TMDbAPI = base + "/3";
  // The other providers are pointed at a loopback port in place of their public default addresses,
  // so the benchmark sends them no traffic.
  cfg.Endpoints.BangumiAPI = cfg.Endpoints.TheTVDBAPI = cfg.Endpoints.FanartAPI = "http://127.0.0.1:9";
  cfg.Secrets.TMDbAPIKey = "bench-key";

  database::Options opts;
  opts.DBPath = dbPath;
  auto db = database::Open(opts, log::nop());
  if (!db) return std::fprintf(stderr, "open: %s\n", db.error().what()), 1;
  if (auto st = database::AutoMigrate(**db); !st) return std::fprintf(stderr, "migrate: %s\n", st.error().what()), 1;
  repository::Container repo(*db);
  model::Library lib;
  lib.Name = "bench";
  lib.Path = "/bench";
  lib.Type = "movie";
  lib.Enabled = true;
  if (auto st = repo.Library.Create(Context::background(), lib); !st) return 1;
  // Each record gets its own title and path: i = 7 gives "Heat.1007.1080p.BluRay" at
  // "/bench/Heat.7.mkv".
  for (int i = 0; i < records; ++i) {
    model::Media m;
    m.LibraryID = lib.ID;
    m.Title = "Heat." + std::to_string(1000 + i) + ".1080p.BluRay";
    m.Path = "/bench/Heat." + std::to_string(i) + ".mkv";
    if (auto st = repository::insertRecord(**db, Context::background(), m); !st) return 1;
  }

  // The floor: the same searches with a bare client.
  client::HttpClient bare;
  auto t0 = Clock::now();
  // One request at a time, so the total is at least records times latency: 300 at 20 ms take 6 s
  // or more. Any answer but 200 ends the run, as the floor would then be wrong.
  for (int i = 0; i < records; ++i) {
    client::Request req;
    req.url = base + "/3/search/movie?api_key=bench-key&query=heat+" + std::to_string(i);
    if (auto r = bare.Do(Context::background(), req); !r || r->status != 200) return 1;
  }
  const double bareSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

  service::Hub hub(*log::nop());
  hub.Start();
  service::TMDbProvider tmdb(cfg, *log::nop());
  service::BangumiProvider bangumi(cfg, *log::nop());
  service::TheTVDBProvider tvdb(cfg, *log::nop());
  service::FanartProvider fanart(cfg, *log::nop());
  service::ScraperService scraper(cfg, *log::nop(), repo, {&tmdb, &bangumi, &tvdb, &fanart}, hub);
  scraper.setPause(std::chrono::milliseconds(pauseMs));

  // The clock restarts here, which leaves the database filling and the construction of the
  // services out of the time.
  t0 = Clock::now();
  auto matched = scraper.EnrichLibrary(Context::background(), lib.ID);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // Every record has to match; with fewer, the per-record figures would describe different work.
  if (!matched || *matched != records) return std::fprintf(stderr, "enrich failed\n"), 1;
  // Takes one pause per record and the bare requests off the total, leaving the scraper's and
  // database's own share. With 300 records, a 250 ms pause, 6.3 s bare and 82.2 s in all: 82.2 -
  // 75 - 6.3 = 0.9 s, or 3 ms per record.
  const double ownMs = (seconds - records * pauseMs / 1000.0 - bareSeconds) * 1000.0 / records;
  std::printf(
      "{\"records\":%d,\"seconds\":%.3f,\"records_per_second\":%.2f,\"bare_requests_seconds\":%.3f,"
      "\"pause_ms\":%d,\"latency_ms\":%d,\"own_ms_per_record\":%.3f}\n",
      records, seconds, records / seconds, bareSeconds, pauseMs, latencyMs, ownMs);
  hub.Stop();
  (void)server.shutdown(std::chrono::seconds(2));
  // The join waits for serve to return, so the shutdown has to come first.
  serving.join();
  return 0;
}
