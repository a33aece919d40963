// HLS through the router with real ffmpeg: the playlist appears and its segments are MPEG-TS,
// one process per record however many requests arrive together, stop and restart, several
// records at once, a missing or failing ffmpeg leaves no job behind, and the task overview.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include "platform/process/run.h"
#include "streaming_fixture.h"

namespace corvanta::testing {
namespace {

// Returns the segment names in playlist order. Tag lines start with '#' and are skipped, as is
// anything else without the seg_ prefix.
std::vector<std::string> listedSegments(const std::string& playlist) {
  std::vector<std::string> names;
  std::istringstream in(playlist);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("seg_")) names.push_back(line);
  return names;
}

// Returns the container name followed by the codec of each stream in stream order, for example
// "mpegts h264 aac". A run that fails or exceeds 20 seconds gives the text "ffprobe failed", so
// the caller's comparison shows it.
std::string ffprobeFormat(const std::string& file) {
  process::ProcessOptions opts;
  opts.argv = {"ffprobe", "-v", "error", "-show_entries", "format=format_name:stream=codec_name", "-of", "json", file};
  opts.captureStdout = true;
  opts.timeout = std::chrono::milliseconds(20000);
  auto r = process::run(Context::background(), opts);
  if (!r || !r->status.success()) return "ffprobe failed";
  auto j = nlohmann::json::parse(r->output, nullptr, false);
  std::string out = j["format"].value("format_name", "");
  for (auto& s : j["streams"]) out += " " + s.value("codec_name", "");
  return out;
}

class TranscoderTest : public StreamingFixture {};

// Uses the plain wrapper, so the job reaches the end of the clip and stops by itself; no DELETE is
// involved.
TEST_F(TranscoderTest, PlaylistAppearsAndSegmentsAreMpegTS) {
  startServices();
  installFFmpeg(FFmpeg::Plain);
  const std::string id = addMedia(copyClip("av.mp4", "clip.mp4"));

  auto r = get("/api/hls/" + id + "/index.m3u8");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  EXPECT_TRUE(r.body.starts_with("#EXTM3U")) << r.body;

  // Ask for "started" before "stopped": nextTranscodeEvent drops the events it passes over, so the
  // other order would lose the first one.
  auto started = nextTranscodeEvent("started");
  ASSERT_TRUE(started);
  // ordered_json compares objects with their key order, so this fixes the order of the event's
  // fields too.
  EXPECT_EQ(*started, nlohmann::ordered_json::parse(R"({"encoder":"","media_id":")" + id + R"(","status":"started"})"));
  auto stopped = nextTranscodeEvent("stopped");
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["media_id"], id);
  EXPECT_TRUE((*stopped)["duration"].is_number_float());
  EXPECT_GT((*stopped)["duration"].get<double>(), 0.0);
  EXPECT_EQ(log_.count("ffmpeg exited"), 0u);
  EXPECT_TRUE(eventually([&] { return transcoder_->Active().empty(); }));
  // The umask can only be read by setting it, so it is changed and put back at once. The expected
  // folder mode follows from it: 0755 under a mask of 022, 0700 under 077.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(fs::status(transcoder_->JobDir(id)).permissions(), fs::perms(0755 & ~mask));

  // The finished job left the whole rendition; its segments are served without a job (a
  // second playlist request would start a new job that rewrites them).
  const std::string playlist = readFile(transcoder_->PlaylistPath(id));
  EXPECT_NE(playlist.find("#EXT-X-ENDLIST"), std::string::npos);
  auto segments = listedSegments(playlist);
  ASSERT_GE(segments.size(), 2u) << playlist;  // a 2-second clip in 1-second segments
  // Each segment is fetched through the route and written to a separate file, so ffprobe judges
  // the bytes a client receives and not the file in the cache.
  for (const auto& name : segments) {
    SCOPED_TRACE(name);
    auto seg = get("/api/hls/" + id + "/" + name);
    ASSERT_EQ(seg.status, 200);
    EXPECT_EQ(seg.header("Content-Type"), "video/mp2t");
    std::string file = (root_ / ("fetched_" + name)).string();
    writeFile(file, seg.body);
    EXPECT_EQ(ffprobeFormat(file), "mpegts h264 aac");
  }
  // Still one process after all the segment requests: serving a segment must not start a job.
  EXPECT_EQ(ffmpegCalls().size(), 1u);
}

// The endless input keeps the job running until the last request has arrived. With a job that
// could finish early, a late request might rightly start a second process.
TEST_F(TranscoderTest, ConcurrentPlaylistRequestsStartOneProcess) {
  startServices();
  installFFmpeg(FFmpeg::Endless);
  const std::string id = addMedia(copyClip("av.mp4", "clip.mp4"));

  constexpr int kRequests = 6;
  std::vector<int> statuses(kRequests);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i)
    threads.emplace_back([&, i] {
      // Holds every thread until all six are ready, so that the requests meet while no job exists
      // yet.
      ready.fetch_add(1);
      while (ready.load() < kRequests) std::this_thread::yield();
      statuses[i] = get("/api/hls/" + id + "/index.m3u8").status;
    });
  for (auto& t : threads) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  EXPECT_EQ(ffmpegCalls().size(), 1u);
  EXPECT_EQ(transcoder_->Active().size(), 1u);
}

TEST_F(TranscoderTest, StopKillsTheProcessAndALaterRequestStartsAgain) {
  startServices();
  installFFmpeg(FFmpeg::Endless);
  const std::string id = addMedia(copyClip("av.mp4", "clip.mp4"));

  ASSERT_EQ(get("/api/hls/" + id + "/index.m3u8").status, 200);
  ASSERT_TRUE(nextTranscodeEvent("started"));
  auto tasks = body(get("/api/tasks"));
  ASSERT_EQ(tasks["transcodes"].size(), 1u) << tasks.dump();
  const auto& job = tasks["transcodes"][0];
  EXPECT_EQ(job["media_id"], id);
  EXPECT_EQ(job["encoder"], "");
  EXPECT_EQ(job["playlist_ok"], true);
  EXPECT_TRUE(Time::parse(job["started_at"].get<std::string>()).has_value()) << job.dump();
  // Null and not an empty list, because startServices gives the tasks handler no torrent source.
  EXPECT_TRUE(tasks["torrents"].is_null());
  EXPECT_EQ(std::vector<std::string>({"transcodes", "torrents"}),
            (std::vector<std::string>{tasks.begin().key(), std::next(tasks.begin()).key()}));

  // Taken before the stop, while the list holds only this one process.
  const pid_t first = ffmpegCalls().at(0);
  auto stop = del("/api/hls/" + id);
  EXPECT_EQ(stop.status, 204);
  EXPECT_TRUE(stop.body.empty());
  EXPECT_TRUE(transcoder_->Active().empty());
  ASSERT_TRUE(nextTranscodeEvent("stopped"));
  // Checked once, without polling: by the time the job is reported as stopped, its process must
  // have ended.
  EXPECT_TRUE(processGone(first));
  EXPECT_EQ(log_.count("ffmpeg exited"), 0u);  // a killed job is no failure
  EXPECT_EQ(body(get("/api/tasks"))["transcodes"], nlohmann::ordered_json::array());

  // Files stay; the next request starts a fresh process that rewrites the folder.
  EXPECT_TRUE(fs::exists(transcoder_->PlaylistPath(id)));
  ASSERT_EQ(get("/api/hls/" + id + "/index.m3u8").status, 200);  // may answer the earlier playlist
  // The playlist left from the first job can be answered before the new wrapper has written its
  // process ID, so the second start is waited for.
  ASSERT_TRUE(eventually([&] { return ffmpegCalls().size() == 2; }));
  auto calls = ffmpegCalls();
  EXPECT_NE(calls[1], first);
  EXPECT_EQ(transcoder_->Active().size(), 1u);

  // Stopping an unknown job is answered like a successful stop and must leave the running job
  // alone.
  EXPECT_EQ(del("/api/hls/no-such-job").status, 204);
  EXPECT_EQ(transcoder_->Active().size(), 1u);
}

TEST_F(TranscoderTest, SeveralRecordsEachGetTheirOwnFolderAndProcess) {
  startServices();
  installFFmpeg(FFmpeg::Endless);
  const std::string a = addMedia(copyClip("av.mp4", "a.mp4"));
  const std::string b = addMedia(copyClip("video_only.mkv", "b.mkv"));  // no audio stream: still transcodes

  ASSERT_EQ(get("/api/hls/" + a + "/index.m3u8").status, 200);
  ASSERT_EQ(get("/api/hls/" + b + "/index.m3u8").status, 200);
  // Both folders were new, so each 200 means that its ffmpeg had already written a playlist, and
  // both process IDs are in the list by now.
  auto calls = ffmpegCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0], calls[1]);

  std::set<std::string> active;
  for (const auto& j : transcoder_->Active()) active.insert(j.MediaID);
  EXPECT_EQ(active, (std::set<std::string>{a, b}));
  EXPECT_NE(transcoder_->JobDir(a), transcoder_->JobDir(b));

  // What the cache clean-up asks before pruning.
  const std::string hls = (fs::path(cfg_.Cache.CacheDir) / "hls").string();
  // A path counts when it is the folder of a running job or lies below it, whether or not it has a
  // trailing slash or "." parts.
  EXPECT_TRUE(transcoder_->IsJobDir(transcoder_->JobDir(a)));
  EXPECT_TRUE(transcoder_->IsJobDir(transcoder_->JobDir(b) + "/"));
  EXPECT_TRUE(transcoder_->IsJobDir(transcoder_->PlaylistPath(b)));
  EXPECT_TRUE(transcoder_->IsJobDir(fs::absolute(transcoder_->JobDir(a) + "/./seg_00000.ts").string()));
  // These must not count: the parent of all job folders, a neighbour whose name merely begins with
  // the job's ID (a plain string prefix test would accept it), and a path that leaves the folder
  // through "..".
  EXPECT_FALSE(transcoder_->IsJobDir(hls));
  EXPECT_FALSE(transcoder_->IsJobDir(transcoder_->JobDir(a) + "x/seg_00000.ts"));
  EXPECT_FALSE(transcoder_->IsJobDir(transcoder_->JobDir(a) + "/../other"));
  EXPECT_EQ(transcoder_->ActiveJobDirs().size(), 2u);

  transcoder_->StopAll();
  EXPECT_TRUE(transcoder_->Active().empty());
  // The protection belongs to the running job, so it ends with the job.
  EXPECT_FALSE(transcoder_->IsJobDir(transcoder_->JobDir(a)));
  for (pid_t p : calls) EXPECT_TRUE(eventually([&] { return processGone(p); })) << p;
  EXPECT_EQ(log_.count("ffmpeg exited"), 0u);
}

TEST_F(TranscoderTest, JobsBeyondTheCapAreRefusedWhileRunningOnesGoOn) {
  // Set before startServices, which builds the transcoder on its first call and keeps that one
  // afterwards.
  cfg_.Transcoder.MaxJobs = 1;
  startServices();
  installFFmpeg(FFmpeg::Endless);
  const std::string a = addMedia(copyClip("av.mp4", "a.mp4"));
  const std::string b = addMedia(copyClip("av.mp4", "b.mp4"));

  ASSERT_EQ(get("/api/hls/" + a + "/index.m3u8").status, 200);
  auto refused = get("/api/hls/" + b + "/index.m3u8");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(body(refused), nlohmann::ordered_json({{"error", "too many transcodes"}}));
  EXPECT_EQ(ffmpegCalls().size(), 1u);
  EXPECT_EQ(get("/api/hls/" + a + "/index.m3u8").status, 200);  // the running job is still served

  // The stop must free the only slot before it answers, since the next request for the other
  // record follows at once and expects 200.
  ASSERT_EQ(del("/api/hls/" + a).status, 204);
  EXPECT_EQ(get("/api/hls/" + b + "/index.m3u8").status, 200);
}

// true: no program at the configured path; false: a program that fails at once.
class BrokenFFmpegTest : public StreamingFixture, public ::testing::WithParamInterface<bool> {};

// Both kinds of failure must look the same from outside: a 500 to the client, a "stopped" event,
// one warning with the media ID and a reason, and no job left that would block a retry.
TEST_P(BrokenFFmpegTest, LeavesNoJobAndALaterRequestWorks) {
  // No playlist will ever appear here, so a short wait keeps the test from sitting out the default
  // of 20 seconds.
  startServices(400ms);
  if (!GetParam()) installFFmpeg(FFmpeg::Failing);
  const std::string id = addMedia(copyClip("av.mp4", "clip.mp4"));

  auto r = get("/api/hls/" + id + "/index.m3u8");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(body(r), nlohmann::ordered_json({{"error", "hls playlist not ready"}}));
  // Waits for the end of the job before the job list and the log are read.
  ASSERT_TRUE(nextTranscodeEvent("stopped"));
  EXPECT_TRUE(transcoder_->Active().empty());
  auto entries = log_.entries();
  auto exited = std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.msg == "ffmpeg exited"; });
  ASSERT_NE(exited, entries.end());
  EXPECT_EQ(exited->level, log::Level::warn);
  EXPECT_EQ(exited->field("media_id"), id);
  EXPECT_FALSE(exited->field("error").empty());

  // Written to the configured path, so the transcoder that has just failed finds a working program
  // at its next start.
  installFFmpeg(FFmpeg::Plain);
  startServices();  // same transcoder, a wait long enough for a real transcode
  auto retry = get("/api/hls/" + id + "/index.m3u8");
  EXPECT_EQ(retry.status, 200) << retry.body;
}

// Bool() supplies false and true; the name function turns them into the suffixes Failing and
// Missing.
INSTANTIATE_TEST_SUITE_P(MissingOrFailing, BrokenFFmpegTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Missing" : "Failing"; });

// Covers an ID without a row, a row whose path is a web address and a row whose file does not
// exist. All three are turned away before any work starts.
TEST_F(TranscoderTest, PlaylistOfUnplayableRecordsIsNotFoundWithoutJob) {
  startServices(1s);
  installFFmpeg(FFmpeg::Plain);
  const std::string remote = addMedia("https://media.example/film.mp4");  // imported remote stream
  const std::string vanished = addMedia((root_ / "media" / "vanished.mp4").string());
  for (const auto& id : {std::string("no-such-id"), remote, vanished}) {
    SCOPED_TRACE(id);
    auto r = get("/api/hls/" + id + "/index.m3u8");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(body(r), nlohmann::ordered_json({{"error", "not found"}}));
  }
  EXPECT_TRUE(ffmpegCalls().empty());
  EXPECT_TRUE(transcoder_->Active().empty());
  // Even the parent folder of the jobs must not exist, so the record has to be checked before
  // folders are created.
  EXPECT_FALSE(fs::exists(fs::path(cfg_.Cache.CacheDir) / "hls"));
}

TEST_F(TranscoderTest, DestroyingTheServiceEndsRunningJobs) {
  startServices();
  installFFmpeg(FFmpeg::Endless);
  const std::string id = addMedia(copyClip("av.mp4", "clip.mp4"));
  ASSERT_EQ(get("/api/hls/" + id + "/index.m3u8").status, 200);
  const pid_t pid = ffmpegCalls().at(0);
  // The routes use the stream service and the transcoder, and the stream service uses the
  // transcoder, so users go before what they use. TearDown resets the same pointers again, which
  // does nothing on empty ones.
  router_.reset();
  stream_.reset();
  transcoder_.reset();  // stops every job and waits for their tasks
  EXPECT_TRUE(processGone(pid));
}

}  // namespace
}  // namespace corvanta::testing
