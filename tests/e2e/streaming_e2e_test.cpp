// Playback against the real binary over loopback: direct play through the socket path
// (sendfile) byte for byte, a client leaving in the middle of a transfer, a playlist and a
// segment made by real ffmpeg, and shutdown ending every running transcoding job.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/playback_server.h"
#include "support/test_clips.h"
#include "support/test_files.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Plays media through a running server and checks the bytes, headers, log and ffmpeg processes
// that result. Each test starts the server first, since that creates the database and the access
// token, then adds a media row straight to the database and requests it over HTTP. The transcoding
// tests install a wrapper script before the start and learn the process ID of ffmpeg from the file
// it writes. Test content comes from a generator with a fixed seed, so a failing comparison can be
// repeated.
std::string randomBytes(size_t n) {
  std::mt19937_64 rng(20240611);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = rng();
    // The last copy is cut to what is left: for 8388731 bytes it writes 3, where a full 8 would
    // run past the string.
    std::memcpy(s.data() + i, &v, std::min<size_t>(8, n - i));
  }
  return s;
}

class StreamingE2E : public PlaybackServerTest {
 protected:
  // Hides the base class's start, so a test here chooses the ffmpeg path and leaves the other
  // settings to the base. Calling it again replaces the server but keeps the directory.
  void start(const std::string& ffmpeg = "ffmpeg") { PlaybackServerTest::start({{"CORVANTA_APP_FFMPEG_PATH", ffmpeg}}); }

  // A wrapper at bin/ffmpeg that records its process ID in the returned file and loops the
  // input for ever, so the job is still running when the server stops or is killed.
  std::string installEndlessFFmpeg() {
    const std::string calls = dir_.file("calls");
    // The shell writes its own process ID and then execs ffmpeg, which keeps that ID, so the
    // recorded number is ffmpeg's. The looping options stand before "$@" because they must precede
    // the input they apply to; -readrate 10 caps reading at ten times real time, so the endless
    // output grows slowly.
    dir_.write("bin/ffmpeg", "#!/bin/sh\necho $$ >> '" + calls +
                                 "'\nexec ffmpeg -nostdin -loglevel error -readrate 10 -stream_loop -1 \"$@\"\n");
    fs::permissions(dir_.file("bin/ffmpeg"), fs::perms(0755));
    return calls;
  }
};

TEST_F(StreamingE2E, DirectPlayOverTheSocketIsByteExact) {
  start();
  const std::string content = randomBytes((8 << 20) + 123);  // several sendfile rounds
  dir_.write("media/film.mkv", content);
  const std::string id = addMedia(dir_.file("media/film.mkv"));
  const std::string n = std::to_string(content.size());

  auto whole = get("/api/stream/" + id);
  ASSERT_EQ(whole.status, 200);
  // Compared inside EXPECT_TRUE so that a mismatch prints the size instead of megabytes of binary.
  EXPECT_TRUE(whole.body == content) << whole.body.size() << " bytes";
  EXPECT_EQ(whole.header("content-length"), n);
  EXPECT_EQ(whole.header("content-type"), "video/x-matroska");
  EXPECT_EQ(whole.header("accept-ranges"), "bytes");
  EXPECT_EQ(whole.header("etag"), "");

  // Both ends of a range are inclusive, so 0-1023 is 1024 bytes.
  auto first = get("/api/stream/" + id, {{"Range", "bytes=0-1023"}});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.header("content-range"), "bytes 0-1023/" + n);
  EXPECT_TRUE(first.body == content.substr(0, 1024));

  auto tail = get("/api/stream/" + id, {{"Range", "bytes=5000000-"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_TRUE(tail.body == content.substr(5000000));

  // Two ranges give a multipart body, whose length includes boundaries and part headers, so it is
  // compared with the received body and not with the 9 bytes asked for.
  auto multi = get("/api/stream/" + id, {{"Range", "bytes=0-0,4194304-4194311"}});
  EXPECT_EQ(multi.status, 206);
  EXPECT_TRUE(multi.header("content-type").starts_with("multipart/byteranges; boundary="));
  EXPECT_NE(multi.body.find(content.substr(4194304, 8)), std::string::npos);
  EXPECT_EQ(multi.header("content-length"), std::to_string(multi.body.size()));

  // Offsets count from 0, so the last byte is 8388730 and a range starting at 8388731 has nothing
  // to send.
  auto beyond = get("/api/stream/" + id, {{"Range", "bytes=" + n + "-"}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("content-range"), "bytes */" + n);

  auto unchanged = get("/api/stream/" + id, {{"If-Modified-Since", whole.header("last-modified")}});
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_TRUE(unchanged.body.empty());
}

TEST_F(StreamingE2E, ClientLeavingMidTransferEndsItQuietly) {
  start();
  const std::string path = dir_.file("media/big.mp4");
  fs::create_directories(fs::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary);
    out << randomBytes(1 << 20);
  }
  fs::resize_file(path, 256u << 20);  // sparse: large without costing disk
  const std::string id = addMedia(path);
  // Marks the end of the log so far; the checks below look at what was written after it.
  const size_t logBefore = server_->stderrText().size();

  for (int i = 0; i < 3; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(server_->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string req = "GET /api/stream/" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token_ +
                      "\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error the assertion reports,
    // instead of a SIGPIPE that kills the test process.
    ASSERT_EQ(::send(s, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    char buf[65536];
    size_t got = 0;
    // Reading 2 MiB of the 256 puts the transfer well past the headers before the client leaves.
    while (got < (2u << 20)) {
      ssize_t r = ::recv(s, buf, sizeof buf, 0);
      ASSERT_GT(r, 0);
      got += size_t(r);
    }
    ::close(s);  // with most of the file unsent
  }
  // The server goes on serving, and nothing about the cut transfers is logged as an error.
  auto after = get("/api/stream/" + id, {{"Range", "bytes=0-99"}});
  EXPECT_EQ(after.status, 206);
  // Gives late messages about the cut transfers time to reach the log.
  std::this_thread::sleep_for(200ms);
  const std::string logText = server_->stderrText().substr(logBefore);
  EXPECT_EQ(logText.find("\"level\":\"error\""), std::string::npos) << logText;
  EXPECT_EQ(logText.find("\"level\":\"warn\""), std::string::npos) << logText;
}

TEST_F(StreamingE2E, PlaylistFromFFmpegAndShutdownEndsTheJob) {
  const std::string calls = installEndlessFFmpeg();
  start(dir_.file("bin/ffmpeg"));

  const std::string clip = testClip("av.mp4");
  ASSERT_FALSE(clip.empty());
  const std::string id = addMedia(clip);

  auto playlist = get("/api/hls/" + id + "/index.m3u8");
  ASSERT_EQ(playlist.status, 200) << playlist.body;
  EXPECT_EQ(playlist.header("content-type"), "application/vnd.apple.mpegurl");
  EXPECT_NE(playlist.body.find("seg_00000.ts"), std::string::npos) << playlist.body;
  auto segment = get("/api/hls/" + id + "/seg_00000.ts");
  EXPECT_EQ(segment.status, 200);
  EXPECT_EQ(segment.header("content-type"), "video/mp2t");
  EXPECT_EQ(segment.body.substr(0, 1), "G");  // MPEG-TS sync byte 0x47

  // The wrapper never finishes its input, so the job is still listed as running here.
  auto tasks = nlohmann::json::parse(get("/api/tasks").body, nullptr, false);
  ASSERT_EQ(tasks["transcodes"].size(), 1u) << tasks.dump();
  EXPECT_EQ(tasks["transcodes"][0]["media_id"], id);

  pid_t ffmpeg = 0;
  std::istringstream(readFile(calls)) >> ffmpeg;
  ASSERT_GT(ffmpeg, 0);
  // Must be alive now, or its absence after the stop would prove nothing.
  ASSERT_FALSE(processGone(ffmpeg));
  EXPECT_EQ(server_->stop(SIGTERM), 0);
  // Polls for up to about two seconds, since the process may vanish shortly after the server has
  // exited.
  for (int i = 0; i < 200 && !processGone(ffmpeg); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(processGone(ffmpeg));
}

// A server killed outright cannot end its ffmpeg; the next start does, and removes the
// half-written job folder.
TEST_F(StreamingE2E, AStartEndsTheTranscodesOfAKilledServer) {
  const std::string calls = installEndlessFFmpeg();
  start(dir_.file("bin/ffmpeg"));
  const std::string clip = testClip("av.mp4");
  ASSERT_FALSE(clip.empty());
  const std::string id = addMedia(clip);
  ASSERT_EQ(get("/api/hls/" + id + "/index.m3u8").status, 200);
  pid_t ffmpeg = 0;
  std::istringstream(readFile(calls)) >> ffmpeg;
  ASSERT_GT(ffmpeg, 0);

  // SIGKILL cannot be caught, so the server gets no chance to end its job.
  server_->stop(SIGKILL);
  ASSERT_FALSE(processGone(ffmpeg)) << "ffmpeg outlives a killed server";
  const fs::path jobDir = fs::path(dir_.file("cache")) / "hls" / id;
  // Shows that the folder is there before the restart, so its absence at the end is the new
  // server's work.
  ASSERT_TRUE(fs::exists(jobDir / ".pgid"));

  // Runs in the same directory, where the new server finds the cache folder left by the killed
  // one.
  start(dir_.file("bin/ffmpeg"));
  for (int i = 0; i < 200 && !processGone(ffmpeg); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(processGone(ffmpeg));
  EXPECT_FALSE(fs::exists(jobDir));
}

}  // namespace
}  // namespace corvanta::testing
