// Scan benchmark driver: one full ScanLibrary of a folder into a fresh database, with the
// server's own services (the probe helpers or real ffprobe, the event hub, the configured
// database pragmas), and the wall time printed as one JSON line. Used by bench/scan/run.sh
// when the server binary cannot be driven through its API.
//
//   scan_driver --tree DIR --db FILE [--workers N] [--type tv] [--no-probe] [--ffprobe]
// (--no-probe: store without probing, to see what the walk and the database cost alone;
//  --ffprobe: one ffprobe run per file instead of the helpers next to this program's folder)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "database/db.h"
#include "database/migrate.h"
#include "platform/log/logger.h"
#include "repository/container.h"
#include "service/ffprobe.h"
#include "service/probe_helper.h"
#include "service/scanner.h"
#include "service/ws_hub.h"

using namespace corvanta;

int main(int argc, char** argv) {
  std::string tree, dbPath, type = "tv";
  int64_t workers = 0;
  bool probe = true, useFFprobe = false;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    if (k == "--no-probe" || k == "--ffprobe") {
      (k == "--no-probe" ? probe : useFFprobe) = k == "--ffprobe";
      continue;
    }
    std::string v = i + 1 < argc ? argv[++i] : "";
    if (k == "--tree")
      tree = v;
    else if (k == "--db")
      dbPath = v;
    else if (k == "--workers")
      workers = std::atoll(v.c_str());
    else if (k == "--type")
      type = v;
  }
  if (tree.empty() || dbPath.empty()) {
    std::fprintf(stderr, "usage: %s --tree DIR --db FILE [--workers N] [--type tv]\n", argv[0]);
    return 2;
  }
  config::Config cfg;
  cfg.Media.ProbeWorkers = workers;
  database::Options opts;
  opts.DBPath = dbPath;
  auto db = database::Open(opts, log::nop());
  if (!db) return std::fprintf(stderr, "open: %s\n", db.error().what()), 1;
  if (auto st = database::AutoMigrate(**db); !st) return std::fprintf(stderr, "migrate: %s\n", st.error().what()), 1;
  repository::Container repo(*db);
  service::Hub hub(*log::nop());
  hub.Start();
  service::FFprobeService ffprobe(cfg, *log::nop());
  // The driver lives in build/bench; the helper is built next to the server, one folder up.
  cfg.Media.ProbeHelperPath = (std::filesystem::path(service::defaultProbeHelperPath()).parent_path().parent_path() /
                               "corvanta-probe").string();
  service::ProbeHelperService helper(cfg, *log::nop());
  const service::Prober* prober = useFFprobe ? static_cast<const service::Prober*>(&ffprobe) : &helper;
  service::ScannerService scanner(cfg, *log::nop(), repo, hub, probe ? prober : nullptr, nullptr);

  model::Library lib;
  lib.Name = "bench";
  lib.Path = tree;
  lib.Type = type;
  lib.Enabled = true;
  if (auto st = repo.Library.Create(Context::background(), lib); !st)
    return std::fprintf(stderr, "library: %s\n", st.error().what()), 1;

  auto start = std::chrono::steady_clock::now();
  auto res = scanner.ScanLibrary(Context::background(), lib.ID);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!res || !*res) return std::fprintf(stderr, "scan failed\n"), 1;
  std::printf("{\"seconds\":%.3f,\"workers\":%zu,\"visited\":%lld,\"added\":%lld,\"probed\":%lld}\n", seconds,
              scanner.probeWorkers(), (long long)(*res)->Visited, (long long)(*res)->Added, (long long)(*res)->Probed);
  hub.Stop();
  return 0;
}
