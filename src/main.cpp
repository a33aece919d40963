// Process entry: configuration, logger, directories, database, containers, administrator seed,
// background work, router, listener; then wait for SIGINT/SIGTERM and stop in order.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "config/config.h"
#include "config/new_logger.h"
#include "database/db.h"
#include "database/migrate.h"
#include "database/config_options.h"
#include "platform/http/server.h"
#include "platform/log/logger.h"
#include "repository/container.h"
#include "server/build_router.h"
#include "service/auth.h"
#include "service/container.h"

using namespace corvanta;

namespace {

const char* version = "dev";

Status makeDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return ok();
}

// Descriptors kept back from connections for the database, ffmpeg, files being served and
// the logs, in addition to a quarter of the limit (a download holds its file too).
constexpr size_t kDescriptorReserve = 256;

// Raises the soft open-file limit to the hard one and derives the connection cap from it.
size_t connectionCap(int64_t configured) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ::getrlimit(RLIMIT_NOFILE, &lim);
  }
  if (configured > 0) return size_t(configured);
  size_t files = lim.rlim_cur == RLIM_INFINITY ? size_t(1) << 20 : size_t(lim.rlim_cur);
  size_t reserve = kDescriptorReserve + files / 4;
  return files > reserve + 16 ? files - reserve : 16;
}

}  // namespace

int main() {
  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  umask(022);

  auto cfgResult = config::Load();
  if (!cfgResult) {
    std::fprintf(stderr, "config load failed: %s\n", cfgResult.error().what());
    return 1;
  }
  const config::Config cfg = std::move(*cfgResult);

  auto logger = newLogger(cfg);
  if (!logger) {
    std::fprintf(stderr, "logger init failed: %s\n", "no logger");
    return 1;
  }
  auto& lg = *logger;

  lg.info("starting Corvanta", {{"version", version}, {"port", cfg.App.Port}, {"data_dir", cfg.App.DataDir}});

  // The database's own folder too: db_path does not follow data_dir, and opening needs it.
  auto dbDir = std::filesystem::path(cfg.Database.DBPath).parent_path().string();
  for (const auto& dir : {cfg.App.DataDir, cfg.Cache.CacheDir, dbDir}) {
    if (dir.empty()) continue;
    if (auto st = makeDirs(dir); !st) lg.fatal("create dir failed", {{"dir", dir}, {"error", st.error()}});
  }

  auto db = database::Open(database::optionsFrom(cfg), logger);
  if (!db) lg.fatal("database open failed", {{"error", db.error()}});
  if (auto st = database::AutoMigrate(**db); !st) lg.fatal("auto-migrate failed", {{"error", st.error()}});

  auto repo = std::make_unique<repository::Container>(*db);
  auto svc = service::Container::New(cfg, lg, *repo);
  // A failed seed leaves the server running; the next account to register becomes admin.
  if (auto st = svc->Auth.SeedAdmin(Context::background()); !st) lg.warn("seed admin failed", {{"error", st.error()}});
  svc->Boot();

  auto router = server::buildRouter(cfg, lg, *svc);

  http::ServerOptions opts;
  opts.host = "0.0.0.0";
  opts.port = int(cfg.App.Port);
  opts.maxBodyBytes = size_t(cfg.App.MaxBodyBytes);
  opts.trustedProxies = cfg.App.TrustedProxies;
  opts.bodyTimeout = std::chrono::seconds(cfg.App.BodyTimeoutS);
  opts.writeTimeout = std::chrono::seconds(cfg.App.WriteTimeoutS);
  opts.idleTimeout = std::chrono::seconds(cfg.App.IdleTimeoutS);
  opts.maxConns = connectionCap(cfg.App.MaxConns);
  opts.maxConnsPerIp = size_t(std::max<int64_t>(0, cfg.App.MaxConnsPerIP));
  opts.maxWorkers = int(std::max<int64_t>(1, cfg.App.MaxWorkers));
  // One ready worker per core: short exchanges (1 MiB ranges) never wait for the pool to grow.
  opts.minWorkers = std::max(4, int(std::thread::hardware_concurrency()));
  http::Server server(*router, opts, lg);

  std::thread listener([&] {
    std::string addr = fmt::format(":{}", cfg.App.Port);
    if (auto st = server.listen(); !st) lg.fatal("listen failed", {{"error", st.error()}});
    lg.info("listening", {{"addr", addr}});
    // A stop that arrives before serving starts is a normal stop, not a failure.
    if (auto st = server.serve(); !st && !is(st.error(), http::ErrServerClosed))
      lg.fatal("listen failed", {{"error", st.error()}});
  });

  int sig = 0;
  sigwait(&stopSignals, &sig);
  lg.info("shutdown requested");

  if (auto st = server.shutdown(std::chrono::seconds(15)); !st)
    lg.error("graceful shutdown failed", {{"error", st.error()}});
  svc->Close();
  lg.info("Corvanta stopped");
  lg.flush();
  // Requests that outlived the deadline may still hold the listener's workers; do not wait.
  listener.detach();
  std::fflush(nullptr);
  std::_Exit(0);
}
