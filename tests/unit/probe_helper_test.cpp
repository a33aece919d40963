// ProbeHelperService with the real corvanta-probe helper built next to the test binaries,
// compared field by field with the installed ffprobe on generated clips; and its recovery
// from a helper that dies on a file (a stand-in script) or hangs on one (a FIFO).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "service/ffprobe.h"
#include "service/probe_helper.h"
#include "support/media_test_env.h"

namespace corvanta::service {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

TEST(ProbeHelperLive, GivesWhatFFprobeGivesForEveryClip) {
  REQUIRE_CLIPS();
  TempDir dir;
  testing::writeFile(dir.file("remote.strm"), "http://127.0.0.1:9/stream\n");
  testing::writeFile(dir.file("empty.mkv"), "");
  const std::string clips = testing::clipsDir() + "/";
  const std::string inputs[] = {
      clips + "av.mp4",          clips + "video_only.mkv", clips + "audio_first.mkv", clips + "two_video.mkv",
      clips + "audio_only.m4a",  clips + "subtitle_first.mkv", clips + "broken.mp4", dir.file("remote.strm"),
      dir.file("empty.mkv"),     dir.file("missing.mkv"),
  };
  FFprobeService ffprobe(FFprobeOptions{}, *log::nop());
  ProbeHelperService helper(ProbeHelperOptions{}, *log::nop());
  int succeeded = 0;
  for (const auto& path : inputs) {
    SCOPED_TRACE(path);
    auto want = ffprobe.Probe(Context::background(), path);
    auto got = helper.Probe(Context::background(), path);
    ASSERT_EQ(got.has_value(), want.has_value()) << (got ? "" : got.error().message());
    if (!want) {
      EXPECT_TRUE(got.error().message().starts_with("ffprobe " + path + ": ")) << got.error().message();
      continue;
    }
    ++succeeded;
    EXPECT_EQ(got->DurationSec, want->DurationSec);
    EXPECT_EQ(got->Width, want->Width);
    EXPECT_EQ(got->Height, want->Height);
    EXPECT_EQ(got->VideoCodec, want->VideoCodec);
    EXPECT_EQ(got->AudioCodec, want->AudioCodec);
    EXPECT_EQ(got->Container, want->Container);
  }
  EXPECT_EQ(succeeded, 6);  // the six clips; the rest fail for both
}

// A stand-in helper: answers every path with its own process id as the video codec, and exits
// with status 3 on a path containing "crash".
std::string crashingHelper(const TempDir& dir) {
  std::string path = dir.file("helper.sh");
  testing::writeFile(path, R"(#!/bin/bash
while IFS= read -r -d '' path; do
  case "$path" in *crash*) exit 3 ;; esac
  printf '{"format":{"format_name":"fake","duration":"1.5"},"streams":[{"codec_type":"video","codec_name":"pid%s","width":4,"height":3}]}\n' "$$"
done
)");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(ProbeHelper, OneHelperServesManyFilesAndARestartFollowsACrash) {
  TempDir dir;
  ProbeHelperService helper(ProbeHelperOptions{crashingHelper(dir), 1}, *log::nop());
  auto first = helper.Probe(Context::background(), "/m/a.mkv");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(*first, (ProbeResult{1, 4, 3, first->VideoCodec, "", "fake"}));
  auto second = helper.Probe(Context::background(), "/m/b.mkv");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->VideoCodec, first->VideoCodec);  // the same process answered

  auto crashed = helper.Probe(Context::background(), "/m/crash.mkv");
  ASSERT_FALSE(crashed.has_value());
  EXPECT_EQ(crashed.error().message(), "ffprobe /m/crash.mkv: child exited: exit status 3");

  auto after = helper.Probe(Context::background(), "/m/c.mkv");
  ASSERT_TRUE(after.has_value()) << after.error().message();
  EXPECT_NE(after->VideoCodec, first->VideoCodec);  // a fresh helper
}

TEST(ProbeHelperLive, AHangingFileTimesOutAloneAndTheNextFileIsProbed) {
  REQUIRE_CLIPS();
  TempDir dir;
  const std::string fifo = dir.file("fifo.mkv");  // opening it blocks until a writer comes: never
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ProbeHelperService helper(ProbeHelperOptions{"", 1, 300ms}, *log::nop());
  const std::string clip = testing::clipsDir() + "/av.mp4";

  auto start = std::chrono::steady_clock::now();
  auto hung = helper.Probe(Context::background(), fifo);
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(hung.error().message(), "ffprobe " + fifo + ": process timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  auto next = helper.Probe(Context::background(), clip);
  ASSERT_TRUE(next.has_value()) << next.error().message();
  EXPECT_EQ(next->Width, 640);

  // A caller that goes away ends the wait the same way, long before the limit.
  ProbeHelperService patient(ProbeHelperOptions{"", 1}, *log::nop());
  Context ctx = Context::withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  });
  start = std::chrono::steady_clock::now();
  auto cancelled = patient.Probe(ctx, fifo);
  canceller.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message(), "ffprobe " + fifo + ": process cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(patient.Probe(Context::background(), clip).has_value());
}

TEST(ProbeHelper, AMissingHelperFailsTheProbeWithTheCause) {
  ProbeHelperService helper(ProbeHelperOptions{"/nonexistent/corvanta-probe", 1}, *log::nop());
  auto got = helper.Probe(Context::background(), "/m/a.mkv");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "ffprobe /m/a.mkv: exec: \"/nonexistent/corvanta-probe\": executable file not found");
}

}  // namespace
}  // namespace corvanta::service
