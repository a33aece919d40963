// The playback routes in the full route table: every one needs a token; the three that read
// media need can_play_media (super users pass), stopping a job and the task list do not; the
// guards refuse before the handler runs. Also the task list's shape through the real container,
// and the container's Close ending every running transcoding job.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "api/api_fixture.h"
#include "service/transcoder.h"
#include "support/test_clips.h"

namespace corvanta::apitest {
namespace {

struct Route {
  const char* method;
  const char* path;
  bool needsPlay;
};

const Route kPlayback[] = {
    {"GET", "/api/stream/no-such-id", true},
    {"GET", "/api/hls/no-such-id/index.m3u8", true},
    {"GET", "/api/hls/no-such-id/seg_00000.ts", true},
    {"DELETE", "/api/hls/no-such-id", false},
    {"GET", "/api/tasks", false},
};

class StreamingGuards : public ApiTest {};

TEST_F(StreamingGuards, TokenAndPlayFlagAreCheckedBeforeTheHandler) {
  auto viewer = makeUser("viewer");
  ASSERT_TRUE(svc_->Permission.Update(Context::background(), viewer.ID, {{"can_play_media", false}}));
  auto player = makeUser("player");
  auto plus = makeUser("plus", "user", "plus");  // a super user, flag or not
  ASSERT_TRUE(svc_->Permission.Update(Context::background(), plus.ID, {{"can_play_media", false}}));
  const std::string viewerToken = tokenFor(viewer), playerToken = tokenFor(player), plusToken = tokenFor(plus);

  for (const auto& r : kPlayback) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    auto anonymous = call(r.method, r.path);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body, R"({"code":40101,"message":"missing token"})");

    auto refused = call(r.method, r.path, "", viewerToken);
    if (r.needsPlay) {
      EXPECT_EQ(refused.status, 403);
      EXPECT_EQ(refused.body, R"({"code":40301,"message":"forbidden"})");
    } else {
      EXPECT_LT(refused.status, 400);
    }
    for (const auto* token : {&playerToken, &plusToken}) {
      auto passed = call(r.method, r.path, "", *token);
      // Past the guards the handlers answer: unknown media, no segment, 204, the task list.
      EXPECT_NE(passed.status, 401);
      EXPECT_NE(passed.status, 403);
    }
  }
  EXPECT_EQ(call("GET", "/api/stream/no-such-id", "", playerToken).body, R"({"error":"not found"})");
  EXPECT_EQ(call("DELETE", "/api/hls/no-such-id", "", viewerToken).status, 204);
  EXPECT_EQ(call("GET", "/api/tasks", "", viewerToken).body, R"({"transcodes":[],"torrents":null})");
  EXPECT_TRUE(svc_->Transcoder.Active().empty());
}

TEST_F(StreamingGuards, CloseOfTheContainerEndsEveryTranscodingJob) {
  namespace fs = std::filesystem;
  // Records each start and loops the input for ever, so the jobs still run at Close.
  dir_.write("bin/ffmpeg", "#!/bin/sh\necho $$ >> '" + dir_.file("calls") +
                               "'\nexec ffmpeg -nostdin -loglevel error -readrate 10 -stream_loop -1 \"$@\"\n");
  fs::permissions(dir_.file("bin/ffmpeg"), fs::perms(0755));
  cfg_.App.FFmpegPath = dir_.file("bin/ffmpeg");
  cfg_.Transcoder.SegmentSeconds = 1;
  cfg_.Transcoder.MaxHeight = 180;
  rebuild();

  const std::string clip = testing::testClip("av.mp4");
  ASSERT_FALSE(clip.empty());
  const std::string token = tokenFor(makeUser("player"));
  for (const char* name : {"one.mp4", "two.mp4"}) {
    fs::create_directories(dir_.file("media"));
    fs::copy_file(clip, dir_.file(std::string("media/") + name));
    model::Media m;
    m.LibraryID = "lib";
    m.Title = name;
    m.Path = dir_.file(std::string("media/") + name);
    ASSERT_TRUE(repo_->Media.Upsert(Context::background(), m));
    auto a = call("GET", "/api/hls/" + m.ID + "/index.m3u8", "", token);
    ASSERT_EQ(a.status, 200) << a.body;
  }
  ASSERT_EQ(call("GET", "/api/tasks", "", token).json()["transcodes"].size(), 2u);
  std::vector<pid_t> pids;
  std::istringstream calls(*dir_.read("calls"));
  for (pid_t p; calls >> p;) pids.push_back(p);
  ASSERT_EQ(pids.size(), 2u);

  svc_->Close();
  EXPECT_TRUE(svc_->Transcoder.Active().empty());
  for (pid_t p : pids) {
    for (int i = 0; i < 500 && !testing::processGone(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(testing::processGone(p)) << p;
  }
  EXPECT_FALSE(log_->has("ffmpeg exited"));
}

}  // namespace
}  // namespace corvanta::apitest
