// Joins, leaves, broadcasts and streams racing a Stop. Meant for the sanitizers: nothing may
// crash, race or wait forever, and every client handed out ends up closed.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "platform/context.h"
#include "platform/http/ctx.h"
#include "platform/log/logger.h"
#include "service/sse_hub.h"

namespace corvanta::service {
namespace {

// Races subscribers, broadcasters and stream pumps against two threads that each stop the hub and
// try to start it again, with a fresh hub per round. CountingStream takes the place of the HTTP
// response and just counts writes. Clients are collected in handedOut so that, once the threads
// are joined, each can be checked for a closed channel.
class CountingStream final : public http::StreamWriter {
 public:
  bool write(std::string_view) override {
    writes.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  std::atomic<int> writes{0};
};

TEST(SSEHubStress, ConcurrentJoinLeaveBroadcastAndStop) {
  constexpr int kRounds = 4, kJoiners = 4, kJoinsEach = 150, kBroadcasters = 2, kStreams = 3;
  for (int round = 0; round < kRounds; ++round) {
    auto log = log::nop();
    SSEHub hub(*log);
    hub.Start();

    std::atomic<int> joins{0};
    std::mutex clientsMu;
    std::vector<std::shared_ptr<ClientChannel>> handedOut;
    std::atomic<bool> stopped{false};
    std::vector<std::thread> threads;

    for (int j = 0; j < kJoiners; ++j) {
      threads.emplace_back([&, j] {
        for (int i = 0; i < kJoinsEach; ++i) {
          auto client = hub.Subscribe();
          {
            std::lock_guard lk(clientsMu);
            handedOut.push_back(client);
          }
          joins.fetch_add(1, std::memory_order_relaxed);
          SSEEvent ev;
          // A deadline of now makes this a poll, so a joiner does not wait for an event.
          client->Ch.pop(ev, {}, std::chrono::steady_clock::now());
          // Half of the clients leave by themselves; the others stay for Stop to close.
          if ((i + j) % 2) hub.Unsubscribe(client);
        }
      });
    }
    for (int b = 0; b < kBroadcasters; ++b) {
      threads.emplace_back([&] {
        for (int i = 0; !stopped.load(); ++i) hub.Broadcast("tick", {{"n", i}});
      });
    }
    std::vector<std::unique_ptr<CountingStream>> streams;
    for (int s = 0; s < kStreams; ++s) {
      streams.push_back(std::make_unique<CountingStream>());
      // The raw pointer stays valid when the vector grows, as the stream itself does not move.
      threads.emplace_back([&, out = streams.back().get()] { pumpSSE(Context::background(), *out, hub); });
    }
    for (int s = 0; s < 2; ++s) {
      threads.emplace_back([&] {
        while (joins.load(std::memory_order_relaxed) < kJoiners * kJoinsEach / 2) std::this_thread::yield();
        hub.Stop();
        stopped = true;
        // Must not revive the hub: a running loop would leave late clients open and the pumps
        // waiting, and the joins below would hang.
        hub.Start();
      });
    }
    for (auto& t : threads) t.join();

    for (const auto& client : handedOut) EXPECT_TRUE(client->Ch.closed());
    for (const auto& out : streams) EXPECT_GE(out->writes.load(), 1);  // at least "connected"
  }
}

}  // namespace
}  // namespace corvanta::service
