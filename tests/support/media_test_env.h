#pragma once
// Test support for the library, scanner and probe tests: a migrated database in a temporary
// folder with its repository container, the tiny clips of tests/fixtures/make_clips.sh (made
// once per build tree and shared), and a hub subscriber that collects events on its own thread.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "repository/container.h"
#include "service/ws_hub.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/test_files.h"

extern char** environ;

namespace corvanta::testing {

namespace fs = std::filesystem;

// A migrated database file in a temporary folder and the repositories over it.
struct TestStore {
  TempDir dir;
  std::shared_ptr<database::Db> db;
  std::unique_ptr<repository::Container> repo;

  explicit TestStore(std::shared_ptr<log::Logger> logger = log::nop()) : db(openMigrated(dir, std::move(logger))) {
    if (!db) throw std::runtime_error("cannot open the test database");
    repo = std::make_unique<repository::Container>(db);
  }
};

// The default clip set of make_clips.sh, made once in the build tree (the script is safe to
// run from several test processes at once: each clip is renamed into place when complete).
// Empty when ffmpeg/ffprobe are missing or the script fails.
inline std::string clipsDir() {
  static const std::string dir = [] {
    if (!programOnPath("ffmpeg") || !programOnPath("ffprobe")) return std::string();
    std::string out = (fs::path(CORVANTA_BINARY).parent_path() / "test-clips").string();
    std::string script = std::string(CORVANTA_SOURCE_DIR) + "/tests/fixtures/make_clips.sh";
    std::vector<char*> argv{const_cast<char*>("bash"), script.data(), out.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "bash", nullptr, nullptr, argv.data(), environ) != 0) return std::string();
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string();
    return out;
  }();
  return dir;
}

#define REQUIRE_CLIPS()                                                                    \
  do {                                                                                     \
    if (::corvanta::testing::clipsDir().empty()) GTEST_SKIP() << "ffmpeg/ffprobe missing"; \
  } while (0)

// Copies a clip of the default set to dst, making its folders.
inline void placeClip(const std::string& clip, const fs::path& dst) {
  fs::create_directories(dst.parent_path());
  fs::copy_file(fs::path(clipsDir()) / clip, dst, fs::copy_options::overwrite_existing);
}

// Subscribes to every topic and moves the events into a list on its own thread, so the
// subscriber's 32-event queue never fills however many events a test produces.
class EventTap {
 public:
  explicit EventTap(service::Hub& hub, std::string id = "test-tap") : hub_(hub), id_(std::move(id)) {
    sub_ = hub_.Subscribe(id_);
    reader_ = std::thread([this] {
      service::Event ev;
      while (sub_->Out.pop(ev) == service::BoundedQueue<service::Event>::Wait::Item) {
        std::lock_guard lk(mu_);
        events_.push_back(ev.Payload ? *ev.Payload : json::Json());
        topics_.push_back(ev.Topic);
        cv_.notify_all();
      }
    });
  }
  ~EventTap() {
    hub_.Unsubscribe(id_);
    reader_.join();
  }

  // Waits (bounded) until a payload satisfies pred; true when one did.
  bool waitFor(const std::function<bool(const json::Json&)>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      for (auto& e : events_)
        if (pred(e)) return true;
      return false;
    });
  }
  // Final "scan" events of the library received so far.
  size_t finishedCount(const std::string& libraryID) {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (auto& e : events_) n += isFinished(e, libraryID);
    return n;
  }
  // Waits (bounded) for the library's n-th final event; the hub delivers in order, so every
  // event of that scan has arrived by then.
  bool waitFinished(const std::string& libraryID, size_t n = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      size_t seen = 0;
      for (auto& e : events_) seen += isFinished(e, libraryID);
      return seen >= n;
    });
  }
  std::vector<json::Json> payloads(const std::string& topic) {
    std::lock_guard lk(mu_);
    std::vector<json::Json> out;
    for (size_t i = 0; i < events_.size(); ++i)
      if (topics_[i] == topic) out.push_back(events_[i]);
    return out;
  }

 private:
  static bool isFinished(const json::Json& e, const std::string& libraryID) {
    return e.is_object() && e.contains("finished") && e["library_id"] == libraryID;
  }
  service::Hub& hub_;
  std::string id_;
  std::shared_ptr<service::Subscriber> sub_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json::Json> events_;   // guarded by mu_
  std::vector<std::string> topics_;  // guarded by mu_
};

}  // namespace corvanta::testing
