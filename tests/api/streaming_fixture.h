#pragma once
// Shared set-up of the playback route tests: a temporary database and cache folder, the real
// transcoder and stream services over them, the hub (with one subscriber that records every
// event), a logger that keeps its entries, and a router carrying the playback routes. ffmpeg is
// reached through small wrapper scripts the tests write, so they can count the processes,
// make a job last (endless input) or make ffmpeg fail or be missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "handler/downloads.h"
#include "handler/route.h"
#include "handler/streaming.h"
#include "platform/http/router.h"
#include "platform/http/test_client.h"
#include "repository/container.h"
#include "service/stream.h"
#include "service/token_svc.h"
#include "service/transcoder.h"
#include "service/ws_hub.h"
#include "support/log_recorder.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/test_files.h"
#include "support/test_clips.h"

namespace corvanta::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StreamingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    fs::create_directories(root_ / "bin");
    cfg_.Cache.CacheDir = (root_ / "cache").string();
    cfg_.App.FFmpegPath = (root_ / "bin" / "ffmpeg").string();
    // One-second segments keep the first playlist quick even when input is read slowly.
    cfg_.Transcoder.SegmentSeconds = 1;
    cfg_.Transcoder.MaxHeight = 180;

    auto db = openMigrated(dir_);
    ASSERT_TRUE(db);
    repo_ = std::make_unique<repository::Container>(db);

    hub_ = std::make_unique<service::Hub>(log_);
    hub_->Start();
    events_ = hub_->Subscribe("test", {});
  }

  void TearDown() override {
    router_.reset();
    stream_.reset();
    transcoder_.reset();
    tokens_.reset();
    hub_.reset();
    repo_.reset();
  }

  // Builds the services and the routes; `playlistWait` bounds the playlist requests. Called
  // again, it keeps the transcoder (and its jobs) and only changes the wait.
  void startServices(std::chrono::milliseconds playlistWait = 20s) {
    router_.reset();
    stream_.reset();
    if (!transcoder_) transcoder_ = std::make_unique<service::TranscoderService>(cfg_, log_, *repo_, *hub_, 20ms);
    if (!tokens_) tokens_ = std::make_unique<service::TokenService>(cfg_, log_, *repo_);
    stream_ = std::make_unique<service::StreamService>(cfg_, log_, *repo_, *transcoder_, playlistWait);
    router_ = std::make_unique<http::Router>();
    // The playback routes as registered, without the guards (tested with the full router).
    auto api = router_->group("/api");
    api.GET("/stream/:id", {handler::route(handler::streamHandler, *stream_)});
    api.GET("/hls/:id/index.m3u8", {handler::route(handler::hlsPlaylistHandler, *stream_, *tokens_)});
    api.GET("/hls/:id/:seg", {handler::route(handler::hlsSegmentHandler, *stream_)});
    api.DELETE("/hls/:id", {handler::route(handler::stopTranscodeHandler, *transcoder_)});
    api.GET("/tasks", {handler::route(handler::tasksHandler, *transcoder_, nullptr)});
  }

  // ffmpeg wrapper kinds.
  enum class FFmpeg { Plain, Endless, Failing };
  // Writes the wrapper at the configured program path. Each start appends the process ID to
  // bin/calls; exec keeps that ID, so it is also ffmpeg's.
  void installFFmpeg(FFmpeg kind) {
    std::string calls = (root_ / "bin" / "calls").string();
    std::string body = "#!/bin/sh\necho $$ >> '" + calls + "'\n";
    switch (kind) {
      case FFmpeg::Plain: body += "exec ffmpeg -nostdin -loglevel error \"$@\"\n"; break;
      // Loops the input for ever at a few times real speed: the job runs until it is stopped.
      case FFmpeg::Endless:
        body += "exec ffmpeg -nostdin -loglevel error -readrate 10 -stream_loop -1 \"$@\"\n";
        break;
      case FFmpeg::Failing: body += "echo 'simulated failure' >&2\nexit 1\n"; break;
    }
    writeFile(cfg_.App.FFmpegPath, body, fs::perms(0755));
  }

  std::vector<pid_t> ffmpegCalls() const {
    std::vector<pid_t> pids;
    std::istringstream in(readFile((root_ / "bin" / "calls").string()));
    for (pid_t p; in >> p;) pids.push_back(p);
    return pids;
  }

  // A media row for `path` (optionally with a STRM address); returns its ID.
  std::string addMedia(const std::string& path, const std::string& strm = "") {
    model::Media m;
    m.LibraryID = "lib-1";
    m.Title = fs::path(path).stem().string();
    m.Path = path;
    m.STRMURL = strm;
    auto st = repo_->Media.Upsert(Context::background(), m);
    EXPECT_TRUE(st) << st.error().message();
    return m.ID;
  }

  // A copy of a generated clip inside this test's folder.
  std::string copyClip(const std::string& name, const std::string& as) {
    fs::path dst = root_ / "media" / as;
    fs::create_directories(dst.parent_path());
    const std::string clip = testClip(name);
    if (!clip.empty()) fs::copy_file(clip, dst, fs::copy_options::overwrite_existing);
    return dst.string();
  }

  http::TestResponse get(const std::string& target, http::Headers headers = {}) {
    return http::perform(*router_, "GET", target, std::move(headers));
  }
  http::TestResponse del(const std::string& target) { return http::perform(*router_, "DELETE", target); }

  static nlohmann::ordered_json body(const http::TestResponse& r) {
    return nlohmann::ordered_json::parse(r.body, nullptr, false);
  }

  // The next hub event on topic "transcode" with the given status, within `limit`.
  std::optional<nlohmann::ordered_json> nextTranscodeEvent(const std::string& status, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    service::Event ev;
    while (events_->Out.pop(ev, {}, end) == service::BoundedQueue<service::Event>::Wait::Item) {
      if (ev.Topic != "transcode" || !ev.Payload) continue;
      if (ev.Payload->value("status", "") == status) return *ev.Payload;
    }
    return std::nullopt;
  }

  TempDir dir_;
  fs::path root_;
  config::Config cfg_;
  LogRecorder log_;
  std::unique_ptr<repository::Container> repo_;
  std::unique_ptr<service::Hub> hub_;
  std::shared_ptr<service::Subscriber> events_;
  std::unique_ptr<service::TranscoderService> transcoder_;
  std::unique_ptr<service::TokenService> tokens_;
  std::unique_ptr<service::StreamService> stream_;
  std::unique_ptr<http::Router> router_;
};

}  // namespace corvanta::testing
