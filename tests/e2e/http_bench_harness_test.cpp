// Not a test: a server for measuring the HTTP layer by hand before the real binary exists.
// Run with CORVANTA_BENCH_PORT=18099 (and CORVANTA_BENCH_SECONDS=30) set:
//   build/e2e_tests --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_BenchHarness*'
// It serves GET /api/health like the real server and GET /file/:name from CORVANTA_BENCH_DIR.
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/recovery.h"
#include "platform/http/server.h"
#include "platform/log/logger.h"

namespace corvanta::http {
namespace {

TEST(HttpBench, DISABLED_BenchHarness) {
  const char* port = std::getenv("CORVANTA_BENCH_PORT");
  const char* seconds = std::getenv("CORVANTA_BENCH_SECONDS");
  const char* dir = std::getenv("CORVANTA_BENCH_DIR");
  if (!port) GTEST_SKIP() << "set CORVANTA_BENCH_PORT";
  Router router;
  router.use(recovery(*log::nop()));
  router.handle("GET", "/api/health", {[](Ctx& c) { c.json(200, json::Json{{"status", "ok"}}); }});
  std::string base = dir ? dir : "/tmp";
  router.handle("GET", "/file/:name", {[&](Ctx& c) { c.serveFile(base + "/" + c.param("name")); }});
  ServerOptions opts;
  opts.host = "127.0.0.1";
  opts.port = std::atoi(port);
  if (const char* io = std::getenv("CORVANTA_BENCH_IO")) opts.ioThreads = std::atoi(io);
  Server server(router, opts, *log::nop());
  ASSERT_TRUE(server.listen());
  auto serving = std::async(std::launch::async, [&] { return server.serve(); });
  std::this_thread::sleep_for(std::chrono::seconds(seconds ? std::atoi(seconds) : 30));
  EXPECT_TRUE(server.shutdown(std::chrono::seconds(2)));
  EXPECT_TRUE(serving.get());
}

}  // namespace
}  // namespace corvanta::http
