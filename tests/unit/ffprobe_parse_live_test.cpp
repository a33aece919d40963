// Checks against the installed programs: the live ffprobe report of each generated clip must
// read the same as its stored fixture, and the software HLS argument list must make ffmpeg
// write a playlist and segments that ffprobe reads back as scaled H.264 (+ AAC).
// Skipped with a message when ffmpeg or ffprobe is not installed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "service/ffmpeg_args.h"
#include "service/ffprobe_parse.h"
#include "support/test_files.h"

extern char** environ;

namespace corvanta::service {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

struct Finished {
  int exitCode = -1;  // -1: not started or killed
  std::string out, err;
};

// Runs argv (no shell) with no standard input and output captured in files, and kills it by
// PID if it has not ended within the limit.
Finished run(const std::vector<std::string>& argv, const fs::path& scratch,
             std::chrono::seconds limit = std::chrono::seconds(60)) {
  const fs::path outFile = scratch / ".stdout", errFile = scratch / ".stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  Finished f;
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return f;

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return f;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) f.exitCode = WEXITSTATUS(status);
  f.out = readFile(outFile);
  f.err = readFile(errFile);
  return f;
}

class MediaLive : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"ffmpeg", "ffprobe", "bash"})
      if (!testing::programOnPath(program)) GTEST_SKIP() << program << " not found on PATH; live media check skipped";
    std::string tmpl = (fs::temp_directory_path() / "corvanta-media-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Makes the named clips (all of the default set when none are named) in the scratch folder.
  void makeClips(std::vector<std::string> names = {}) {
    std::vector<std::string> argv = {"bash", std::string(CORVANTA_SOURCE_DIR) + "/tests/fixtures/make_clips.sh",
                                     dir_.string()};
    argv.insert(argv.end(), names.begin(), names.end());
    Finished made = run(argv, dir_);
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }

  Finished probe(const fs::path& file) {
    std::vector<std::string> argv = {ffprobeProgram({})};
    for (auto& a : ffprobeArgs(file.string())) argv.push_back(std::move(a));
    return run(argv, dir_);
  }

  fs::path dir_;
};

TEST_F(MediaLive, LiveReportsReadLikeTheFixtures) {
  ASSERT_NO_FATAL_FAILURE(makeClips());
  for (const char* clip : {"av.mp4", "video_only.mkv", "audio_only.m4a", "audio_first.mkv", "two_video.mkv",
                           "subtitle_first.mkv"}) {
    SCOPED_TRACE(clip);
    Finished ran = probe(dir_ / clip);
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    auto live = probeResultFromRun(clip, ok(), ran.out);
    ASSERT_TRUE(live.has_value()) << live.error().message();
    auto stored = parseProbeOutput(readFile(fs::path(CORVANTA_SOURCE_DIR) / "tests/fixtures/ffprobe" /
                                            (std::string(clip) + ".json")));
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    EXPECT_EQ(live->DurationSec, stored->DurationSec);
    EXPECT_EQ(live->Width, stored->Width);
    EXPECT_EQ(live->Height, stored->Height);
    EXPECT_EQ(live->VideoCodec, stored->VideoCodec);
    EXPECT_EQ(live->AudioCodec, stored->AudioCodec);
    EXPECT_EQ(live->Container, stored->Container);
  }

  // ffprobe fails on the broken clip but still prints a JSON object: the exit status decides.
  const std::string broken = (dir_ / "broken.mp4").string();
  Finished ran = probe(broken);
  EXPECT_NE(ran.exitCode, 0);
  EXPECT_TRUE(parseProbeOutput(ran.out).has_value()) << "ffprobe's failure output changed: " << ran.out;
  auto result = probeResultFromRun(broken, fail("exit status " + std::to_string(ran.exitCode)), ran.out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "ffprobe " + broken + ": exit status 1");
}

struct HLSCase {
  const char* clip;
  TranscodeOptions options;
  int segments;
  int64_t height;
  const char* audio;
};

TEST_F(MediaLive, SoftwareArgumentsMakeHLS) {
  ASSERT_NO_FATAL_FAILURE(makeClips({"av.mp4", "video_only.mkv"}));
  const HLSCase cases[] = {
      // 640x360 capped at 240 lines, 1 s segments of a 2 s clip
      {"av.mp4", {.MaxHeight = 240, .SegmentSeconds = 1}, 2, 240, "aac"},
      // the 720 default never enlarges; the optional audio map matches nothing and is skipped
      {"video_only.mkv", {}, 1, 360, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    const std::string jobDir = hlsJobDir(dir_.string(), c.clip);
    fs::create_directories(jobDir);
    std::vector<std::string> argv = {ffmpegProgram(c.options)};
    for (auto& a : buildFFmpegArgs(c.options, (dir_ / c.clip).string(), hlsPlaylistPath(jobDir),
                                   hlsSegmentPatternPath(jobDir)))
      argv.push_back(std::move(a));
    Finished ran = run(argv, dir_);
    ASSERT_EQ(ran.exitCode, 0) << ran.err;

    std::string playlist = readFile(hlsPlaylistPath(jobDir));
    EXPECT_NE(playlist.find("#EXT-X-ENDLIST"), std::string::npos) << playlist;
    int listed = 0;
    for (size_t at = 0; (at = playlist.find("\nseg_", at)) != std::string::npos; ++at) ++listed;
    EXPECT_EQ(listed, c.segments) << playlist;

    Finished probed = probe(fs::path(jobDir) / "seg_00000.ts");
    ASSERT_EQ(probed.exitCode, 0) << probed.err;
    auto seg = parseProbeOutput(probed.out);
    ASSERT_TRUE(seg.has_value()) << seg.error().message();
    EXPECT_EQ(seg->VideoCodec, "h264");
    EXPECT_EQ(seg->Height, c.height);
    EXPECT_EQ(seg->Width % 2, 0);
    EXPECT_EQ(seg->AudioCodec, c.audio);
    EXPECT_EQ(seg->Container, "mpegts");
  }
}

}  // namespace
}  // namespace corvanta::service
