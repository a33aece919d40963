#pragma once
// A preset logger writing into memory with a clock the test moves by hand.
#include <atomic>
#include <memory>

#include "platform/log/presets.h"
#include "platform/log/string_sink.h"

namespace corvanta::log::testing {

struct Harness {
  explicit Harness(bool development, int64_t startNanos = 1700000000123456789) {
    now->store(startNanos);
    Options o;
    o.development = development;
    o.sink = sink.sink();
    o.clock = [n = now] { return Time::fromUnixNanos(n->load()); };
    logger = makeLogger(o);
  }
  void advance(std::chrono::nanoseconds d) { now->fetch_add(d.count()); }

  StringSink sink;
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>();
  std::shared_ptr<Logger> logger;
};

}  // namespace corvanta::log::testing
