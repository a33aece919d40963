// Native HLS clients against the real binary: ffprobe and ffmpeg read a playlist whose only
// credential is the "token" query key to the end (every segment served), and the
// URLs of play-urls play without any header. The request log names paths without queries.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/playback_server.h"
#include "platform/process/run.h"
#include "support/test_clips.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Tool {
  bool ok = false;
  std::string out, err;
};

Tool runTool(std::vector<std::string> argv) {
  process::ProcessOptions opts;
  opts.argv = std::move(argv);
  opts.captureStdout = true;
  opts.captureStderr = true;
  opts.timeout = 60s;
  auto r = process::run(Context::background(), opts);
  if (!r) return {false, "", r.error().message()};
  return {r->status.success(), r->output, r->errorOutput};
}

// The container duration ffprobe reports for a file or URL; NaN when it fails.
double probeDuration(const std::string& input) {
  auto t = runTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", input});
  return t.ok ? std::atof(t.out.c_str()) : std::nan("");
}

// ffmpeg asks for segments with "Range: bytes=0-", which is answered 206.
bool served(const nlohmann::json& logEntry) {
  const int status = logEntry.value("status", 0);
  return status == 200 || status == 206;
}

class NativePlayers : public PlaybackServerTest {
 protected:
  void SetUp() override {
    clip_ = testClip("av.mp4");
    ASSERT_FALSE(clip_.empty());
    start({{"CORVANTA_TRANSCODER_SEGMENT_SECONDS", "1"}, {"CORVANTA_TRANSCODER_MAX_HEIGHT", "180"}});
    id_ = addMedia(clip_);
  }

  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + target;
  }

  // Starts the transcode and waits for it to end, so players see the finished playlist.
  void transcode() {
    ASSERT_EQ(get("/api/hls/" + id_ + "/index.m3u8").status, 200);
    waitTranscodesEnded();
  }

  // A playlist request after a job has ended starts a new one, which rewrites the folder from
  // its first segment: wait for that one too before reading the folder.
  void waitTranscodesEnded() {
    for (int i = 0; i < 1500; ++i) {
      if (nlohmann::json::parse(get("/api/tasks").body)["transcodes"].empty()) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "transcode did not end";
  }

  // The request-log entries ("http") of the server so far.
  std::vector<nlohmann::json> requestLog() {
    std::vector<nlohmann::json> out;
    std::istringstream in(server_->stderrText());
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.value("msg", "") == "http") out.push_back(j);
    }
    return out;
  }

  std::string clip_, id_;
};

TEST_F(NativePlayers, FFprobeAndFFmpegReadAQueryTokenPlaylistToTheEnd) {
  transcode();
  const double clipSeconds = probeDuration(clip_);
  ASSERT_GT(clipSeconds, 1.0);

  const std::string playlist = url("/api/hls/" + id_ + "/index.m3u8?token=" + token_);
  EXPECT_NEAR(probeDuration(playlist), clipSeconds, 0.25);
  auto decoded = runTool({"ffmpeg", "-nostdin", "-v", "error", "-i", playlist, "-f", "null", "-"});
  EXPECT_TRUE(decoded.ok) << decoded.err;

  waitTranscodesEnded();
  const std::string onDisk = *dir_.read("cache/hls/" + id_ + "/index.m3u8");
  std::set<std::string> listed;
  std::istringstream lines(onDisk);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("seg_")) listed.insert("/api/hls/" + id_ + "/" + line);
  ASSERT_GE(listed.size(), 2u);
  std::set<std::string> fetched;
  for (const auto& e : requestLog()) {
    const std::string path = e.value("path", "");
    if (!path.starts_with("/api/hls/" + id_ + "/seg_")) continue;
    EXPECT_TRUE(served(e)) << path << " " << e.value("status", 0);
    fetched.insert(path);
  }
  EXPECT_EQ(fetched, listed);
  // The log names paths only: no credential in it.
  EXPECT_EQ(server_->stderrText().find("token="), std::string::npos);
  EXPECT_EQ(server_->stderrText().find(token_), std::string::npos);
}

TEST_F(NativePlayers, PlayURLsPlayWithoutAnyHeader) {
  auto answer = get("/api/media/" + id_ + "/play-urls");
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto urls = nlohmann::json::parse(answer.body);
  const std::string direct = urls["direct"], hls = urls["hls"];
  EXPECT_EQ(direct.find(token_), std::string::npos);

  EXPECT_NEAR(probeDuration(url(direct)), probeDuration(clip_), 0.05);
  transcode();
  auto decoded = runTool({"ffmpeg", "-nostdin", "-v", "error", "-i", url(hls), "-f", "null", "-"});
  EXPECT_TRUE(decoded.ok) << decoded.err;
  size_t segments = 0;
  for (const auto& e : requestLog()) {
    if (!e.value("path", "").starts_with("/api/hls/" + id_ + "/seg_")) continue;
    EXPECT_TRUE(served(e)) << e.value("status", 0);
    ++segments;
  }
  EXPECT_GE(segments, 2u);
}

}  // namespace
}  // namespace corvanta::testing
