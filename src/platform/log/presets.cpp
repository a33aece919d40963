#include "platform/log/presets.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/log/encode.h"
#include "platform/log/sampler.h"
#include "platform/log/stacktrace.h"

namespace corvanta::log {
namespace {

// Production sampling: per message and level within a second, the first 100, then every 100th.
constexpr uint64_t kSampleFirst = 100;
constexpr uint64_t kSampleThereafter = 100;
constexpr std::chrono::seconds kSampleTick{1};

// Frames of the logger itself between currentStack and the caller: write(), and for fatal
// also the out-of-line Logger::fatal (the other level methods are always inlined).
constexpr int ownFrames(Level level) { return level == Level::fatal ? 2 : 1; }

class PresetLogger final : public Logger {
 public:
  explicit PresetLogger(const Options& o)
      : development_(o.development),
        min_(o.development ? Level::debug : Level::info),
        stackFrom_(o.development ? Level::warn : Level::error),
        fd_(o.fd),
        sink_(o.sink),
        clock_(o.clock) {
    if (!development_) sampler_.emplace(kSampleFirst, kSampleThereafter, kSampleTick);
  }

  bool enabled(Level level) const override { return level >= min_; }

  void write(Level level, std::string_view msg, std::vector<Field> fields, std::source_location loc) override {
    if (!enabled(level)) return;
    Time now = clock_ ? clock_() : Time::now();
    // A fatal entry ends the process, so it is always written.
    if (sampler_ && level != Level::fatal && !sampler_->admit(level, msg, now.unixNanos())) return;

    std::string stack = level >= stackFrom_ ? currentStack(ownFrames(level)) : std::string();
    Entry entry{level, msg, fields, loc, now, stack};
    std::string line;
    line.reserve(256 + stack.size());
    if (development_)
      encodeConsole(entry, line);
    else
      encodeJson(entry, line);
    line += '\n';

    std::lock_guard lock(writeMu_);
    if (sink_)
      sink_(line);
    else
      writeAll(line);
  }

  // Lines go out unbuffered, one write(2) each, so nothing is held back.
  void flush() override {}

 private:
  void writeAll(std::string_view line) {
    while (!line.empty()) {
      ssize_t n = ::write(fd_, line.data(), line.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nowhere left to report a broken log descriptor
      line.remove_prefix(size_t(n));
    }
  }

  const bool development_;
  const Level min_;
  const Level stackFrom_;
  const int fd_;
  const std::function<void(std::string_view)> sink_;
  const std::function<Time()> clock_;
  std::optional<Sampler> sampler_;  // production only; locks on its own
  std::mutex writeMu_;              // one line at a time on the descriptor or sink
};

}  // namespace

std::shared_ptr<Logger> makeLogger(const Options& options) { return std::make_shared<PresetLogger>(options); }

}  // namespace corvanta::log
