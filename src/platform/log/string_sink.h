#pragma once
// Collects a logger's lines in memory for tests: pass sink() as Options::sink and read the
// lines back. Safe to write from several threads and read from another.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::log {

class StringSink {
 public:
  // The callback to hand to Options::sink; it stays valid while this sink or a copy lives.
  std::function<void(std::string_view)> sink() const {
    auto s = state_;
    return [s](std::string_view line) {
      std::lock_guard lock(s->mu);
      s->lines.emplace_back(line);
    };
  }
  // The lines written so far, each without its line end.
  std::vector<std::string> lines() const {
    std::lock_guard lock(state_->mu);
    std::vector<std::string> out;
    out.reserve(state_->lines.size());
    for (const auto& l : state_->lines) out.push_back(!l.empty() && l.back() == '\n' ? l.substr(0, l.size() - 1) : l);
    return out;
  }
  // Everything written, line ends included.
  std::string text() const {
    std::lock_guard lock(state_->mu);
    std::string out;
    for (const auto& l : state_->lines) out += l;
    return out;
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace corvanta::log
