// FFprobeService against the installed ffprobe on tiny generated clips, and against stand-in
// programs for what a real ffprobe cannot show on demand: the exact argument list, a report
// with a failing exit status, a probe that hangs past its time-out, a cancelled caller.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "service/ffprobe.h"
#include "support/media_test_env.h"

namespace corvanta::service {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
namespace fs = std::filesystem;
using testing::readFile;

// A stand-in ffprobe: a shell script with the given body.
std::string fakeProgram(const TempDir& dir, const std::string& name, const std::string& body) {
  std::string path = dir.file(name);
  testing::writeFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// Gone, or a zombie nobody has reaped yet (both mean the process no longer runs).
bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  auto close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}

// A killed process finishes dying on its own time: wait (bounded) until it has.
bool ends(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (processGone(pid)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Waits (bounded) for a file the stand-in writes once it runs.
std::string waitForFile(const fs::path& p) {
  for (int i = 0; i < 1000; ++i) {
    std::string s = readFile(p);
    if (!s.empty() && s.back() == '\n') return s;
    std::this_thread::sleep_for(5ms);
  }
  return {};
}

struct ClipCase {
  const char* clip;
  ProbeResult want;
};

TEST(FFprobeServiceLive, ReadsTheGeneratedClips) {
  REQUIRE_CLIPS();
  FFprobeService prober(FFprobeOptions{}, *log::nop());
  const std::string mp4 = "mov,mp4,m4a,3gp,3g2,mj2", mkv = "matroska,webm";
  const ClipCase cases[] = {
      {"av.mp4", {2, 640, 360, "h264", "aac", mp4}},
      // audio first: both codecs still filled, the size from the later video stream
      {"audio_first.mkv", {2, 640, 360, "h264", "aac", mkv}},
      // two video streams: the first one's size, not the 320x240 one
      {"two_video.mkv", {2, 640, 360, "h264", "", mkv}},
      {"video_only.mkv", {2, 640, 360, "h264", "", mkv}},
      {"audio_only.m4a", {2, 0, 0, "", "aac", mp4}},
      // subtitle and a second audio stream come first: the first audio (aac) wins over flac
      {"subtitle_first.mkv", {2, 320, 240, "h264", "aac", mkv}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    auto got = prober.Probe(Context::background(), testing::clipsDir() + "/" + c.clip);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(FFprobeServiceLive, UnreadableInputsFailWithTheExitStatus) {
  REQUIRE_CLIPS();
  TempDir dir;
  testing::writeFile(dir.file("empty.mkv"), "");
  testing::writeFile(dir.file("notmedia.mp4"), "just text\n");
  FFprobeService prober(FFprobeOptions{}, *log::nop());
  for (const std::string& path : {testing::clipsDir() + "/broken.mp4", dir.file("empty.mkv"), dir.file("notmedia.mp4"),
                                  dir.file("missing.mkv")}) {
    SCOPED_TRACE(path);
    auto got = prober.Probe(Context::background(), path);
    ASSERT_FALSE(got.has_value());
    // ffprobe prints "{}" here, which would parse: the exit status has to decide.
    EXPECT_EQ(got.error().message(), "ffprobe " + path + ": exit status 1");
  }
}

TEST(FFprobeService, RunsTheProgramWithExactlyTheProbeArguments) {
  TempDir dir;
  const std::string argsFile = dir.file("args");
  const std::string program =
      fakeProgram(dir, "ffprobe", R"(for a in "$@"; do printf '%s\n' "$a"; done > ')" + argsFile + R"('
printf '{"format":{"duration":"5400.96","format_name":"mov,mp4,m4a,3gp,3g2,mj2"},"streams":[{"codec_type":"audio","codec_name":"aac"},{"codec_type":"video","codec_name":"hevc","width":3840,"height":2160}]}'
)");
  FFprobeService prober(FFprobeOptions{program}, *log::nop());
  // One argument, spaces and quotes included, never split or interpreted by a shell.
  const std::string path = "/media/My Film's $(cut) ; 1.mkv";
  auto got = prober.Probe(Context::background(), path);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(readFile(argsFile), "-v\nerror\n-print_format\njson\n-show_format\n-show_streams\n" + path + "\n");
  EXPECT_EQ(*got, (ProbeResult{5400, 3840, 2160, "hevc", "aac", "mov,mp4,m4a,3gp,3g2,mj2"}));
}

TEST(FFprobeService, FailuresNameThePathAndTheCause) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string program;
    std::string path;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"exit status wins over a parsable report", fakeProgram(dir, "exit3", "echo '{}'; exit 3\n"), "/m/a.mkv",
       "ffprobe /m/a.mkv: exit status 3"},
      {"report that is not JSON", fakeProgram(dir, "garbage", "echo 'not json'\n"), "/m/b.mkv", "parse ffprobe json: "},
      {"program missing", dir.file("no-such-ffprobe"), "/m/c.mkv", "ffprobe /m/c.mkv: "},
      {"option-like path is never handed to the program", fakeProgram(dir, "ok", "echo '{}'\n"), "-report",
       "ffprobe -report: "},
      {"a NUL would cut the path short", fakeProgram(dir, "ok2", "echo '{}'\n"), std::string("/m/a.mkv\0.txt", 14),
       "ffprobe /m/a.mkv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FFprobeService prober(FFprobeOptions{c.program}, *log::nop());
    auto got = prober.Probe(Context::background(), c.path);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
  }
  EXPECT_EQ(probeWith(nullptr, Context::background(), "/m/a.mkv").error().message(), "ffprobe service nil");
}

// The stand-in starts a child of its own and waits: the kill must reach the whole group.
std::string hangingProgram(const TempDir& dir) {
  return fakeProgram(dir, "hang",
                     "echo $$ > '" + dir.file("pid") + "'\nsleep 60 &\necho $! > '" + dir.file("child") + "'\nwait\n");
}

TEST(FFprobeService, TimeOutKillsTheProbeAndWhatItStarted) {
  TempDir dir;
  FFprobeService prober(FFprobeOptions{hangingProgram(dir)}, *log::nop(), 200ms);
  auto got = prober.Probe(Context::background(), "/m/slow.mkv");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "ffprobe /m/slow.mkv: process timed out");
  pid_t pid = std::stoi(waitForFile(dir.file("pid")));
  pid_t child = std::stoi(waitForFile(dir.file("child")));
  EXPECT_TRUE(ends(pid));
  EXPECT_TRUE(ends(child));
}

TEST(FFprobeService, CancellingTheCallerKillsTheProbe) {
  TempDir dir;
  FFprobeService prober(FFprobeOptions{hangingProgram(dir)}, *log::nop());  // the full 30 s limit
  Context ctx = Context::withCancel(Context::background());
  std::thread canceller([&] {
    waitForFile(dir.file("child"));
    ctx.cancel();
  });
  auto got = prober.Probe(ctx, "/m/slow.mkv");
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "ffprobe /m/slow.mkv: process cancelled");
  EXPECT_TRUE(ends(std::stoi(readFile(dir.file("pid")))));
  EXPECT_TRUE(ends(std::stoi(readFile(dir.file("child")))));
}

}  // namespace
}  // namespace corvanta::service
