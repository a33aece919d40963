// Publish, Subscribe, Unsubscribe, connection pumps, Start and Stop all at once. Meant to be
// run under the sanitizers: it checks that nothing crashes, hangs or races, and that every
// subscriber handed out ends up closed.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "platform/context.h"
#include "platform/http/ctx.h"
#include "platform/log/logger.h"
#include "service/ws_hub.h"

namespace corvanta::service {
namespace {

using namespace std::chrono_literals;

// Accepts every write; read() waits for the local close.
class SinkWebSocket final : public http::WebSocket {
 public:
  bool sendText(std::string_view) override { return !isClosed(); }
  bool sendPing() override { return !isClosed(); }
  std::optional<std::string> read() override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_; });
    return std::nullopt;
  }
  void close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  bool isClosed() {
    std::lock_guard lk(mu_);
    return closed_;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

TEST(HubStress, ConcurrentPublishSubscribeUnsubscribeAndStop) {
  constexpr int kRounds = 4, kPublishers = 4, kEventsEach = 3000, kChurners = 4, kChurnEach = 200, kPumps = 3;
  for (int round = 0; round < kRounds; ++round) {
    auto log = log::nop();
    Hub hub(*log);
    hub.Start();

    std::atomic<int> published{0};
    std::mutex subsMu;
    std::vector<std::shared_ptr<Subscriber>> handedOut;
    std::vector<std::thread> threads;

    for (int p = 0; p < kPublishers; ++p) {
      threads.emplace_back([&, p] {
        for (int i = 0; i < kEventsEach; ++i) {
          hub.Publish(p % 2 ? "scan" : "scrape", {{"n", i}});
          published.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    for (int c = 0; c < kChurners; ++c) {
      threads.emplace_back([&, c] {
        for (int i = 0; i < kChurnEach; ++i) {
          std::string id = std::to_string(c) + "-" + std::to_string(i % 7);  // IDs get reused
          auto sub = hub.Subscribe(id, c % 2 ? std::vector<std::string>{"scan"} : std::vector<std::string>{});
          {
            std::lock_guard lk(subsMu);
            handedOut.push_back(sub);
          }
          Event ev;
          for (int k = 0; k < 3; ++k) sub->Out.pop(ev, {}, std::chrono::steady_clock::now());
          if (i % 3) hub.Unsubscribe(id);
        }
      });
    }
    std::vector<std::unique_ptr<SinkWebSocket>> sockets;
    for (int w = 0; w < kPumps; ++w) {
      sockets.push_back(std::make_unique<SinkWebSocket>());
      threads.emplace_back([&, w, ws = sockets.back().get()] {
        pumpWebSocket(Context::background(), *ws, hub, std::to_string(w) + "-ws", 1ms);
      });
    }
    // Two stoppers race each other and a late Start, once publishing is well under way.
    for (int s = 0; s < 2; ++s) {
      threads.emplace_back([&] {
        while (published.load(std::memory_order_relaxed) < kPublishers * kEventsEach / 2) std::this_thread::yield();
        hub.Stop();
        hub.Start();
      });
    }
    for (auto& t : threads) t.join();

    EXPECT_EQ(hub.subscriberCount(), 0u);
    for (const auto& sub : handedOut) EXPECT_TRUE(sub->Out.closed()) << sub->ID;
    // Whatever is left in a closed queue drains, then reports Closed.
    for (const auto& sub : handedOut) {
      Event ev;
      while (sub->Out.pop(ev) == BoundedQueue<Event>::Wait::Item) {
      }
    }
  }
}

}  // namespace
}  // namespace corvanta::service
