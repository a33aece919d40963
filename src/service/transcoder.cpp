#include "service/transcoder.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "platform/errno_text.h"
#include "platform/log/logger.h"
#include "platform/process/process.h"
#include "repository/container.h"
#include "service/errors.h"
#include "service/ffmpeg_args.h"
#include "service/ws_hub.h"

namespace corvanta::service {

struct TranscoderService::hlsJob {
  std::string mediaID;
  std::string outputDir;
  Context ctx;  // cancelling it kills the process
  Time startedAt;
  std::string encoder;
  bool playlistOK = false;  // guarded by the service's mu_
};

namespace {

// Holds the process group of a job folder's running ffmpeg. A server killed outright cannot end
// its children (a parent-death signal follows the spawning thread, not the process, and
// posix_spawn cannot set one), so the next start ends what such a folder names.
constexpr const char* kGroupFile = ".pgid";

// At start no job runs: every folder still naming a group was left by a server that died. Its
// group is killed when its leader still works in that folder (the number may have been reused
// since), and the folder, whose output is partial, removed.
void endLeftoverJobs(const std::string& cacheDir, log::Logger& log) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(cacheDir) / "hls", ec)) {
    pid_t group = 0;
    if (!(std::ifstream(entry.path() / kGroupFile) >> group) || group <= 1) continue;
    std::ifstream cmd("/proc/" + std::to_string(group) + "/cmdline", std::ios::binary);
    const std::string args((std::istreambuf_iterator<char>(cmd)), {});
    if (args.find(hlsJobDir(cacheDir, entry.path().filename().string())) != std::string::npos)
      ::killpg(group, SIGKILL);
    fs::remove_all(entry.path(), ec);
    log.info("leftover transcode removed", {{"dir", entry.path().string()}});
  }
}

TranscodeOptions transcodeOptions(const config::Config& cfg) {
  return {
      .FFmpegPath = cfg.App.FFmpegPath,
      .VAAPIDevice = cfg.App.VAAPIDevice,
      .Encoder = cfg.Transcoder.Encoder,
      .Preset = cfg.Transcoder.Preset,
      .VideoBitrate = cfg.Transcoder.VideoBitrate,
      .MaxRate = cfg.Transcoder.MaxRate,
      .BufSize = cfg.Transcoder.BufSize,
      .MaxHeight = cfg.Transcoder.MaxHeight,
      .SegmentSeconds = cfg.Transcoder.SegmentSeconds,
  };
}

// Every missing folder of `dir` with mode 0755 (less the umask), like `mkdir -p -m 0755`.
Status mkdirAll(const std::string& dir) {
  std::filesystem::path cur;
  for (const auto& part : std::filesystem::path(dir)) {
    cur /= part;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
      return fail("mkdir " + cur.string() + ": " + errnoText(errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail("mkdir " + dir + ": " + errnoText(errno));
  if (!S_ISDIR(st.st_mode)) return fail("mkdir " + dir + ": not a directory");
  return ok();
}

std::string absoluteNormal(std::string_view path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) abs = std::filesystem::path(path);
  auto s = abs.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

json::Json toJSON(const ActiveJob& job) {
  json::Json j = json::Json::object();
  j["media_id"] = job.MediaID;
  j["encoder"] = job.Encoder;
  j["started_at"] = json::time(job.StartedAt);
  j["playlist_ok"] = job.PlaylistOK;
  return j;
}

json::Json toJSON(const std::vector<ActiveJob>& jobs) {
  json::Json list = json::Json::array();
  for (const auto& job : jobs) list.push_back(toJSON(job));
  return list;
}

TranscoderService::TranscoderService(const config::Config& cfg, log::Logger& log, repository::Container& repo,
                                     Hub& hub, std::chrono::milliseconds pollInterval)
    : cfg_(cfg),
      maxJobs_(cfg.Transcoder.MaxJobs > 0 ? size_t(cfg.Transcoder.MaxJobs)
                                          : std::max<size_t>(2, std::thread::hardware_concurrency() / 2)),
      log_(log),
      repo_(repo),
      hub_(hub),
      pollInterval_(pollInterval) {
  endLeftoverJobs(cfg.Cache.CacheDir, log);
}

TranscoderService::~TranscoderService() {
  StopAll();
  // The tasks touch this object until they end; a killed ffmpeg goes at once.
  std::unique_lock lk(mu_);
  tasksDone_.wait(lk, [&] { return runningTasks_ == 0; });
}

std::string TranscoderService::JobDir(const std::string& mediaID) const {
  return hlsJobDir(cfg_.Cache.CacheDir, mediaID);
}

std::string TranscoderService::PlaylistPath(const std::string& mediaID) const {
  return hlsPlaylistPath(JobDir(mediaID));
}

Result<std::string> TranscoderService::EnsureJob(const Context& ctx, const std::string& mediaID) {
  auto row = repo_.Media.FindByID(ctx, mediaID);
  if (!row) return fail(row.error());
  if (!*row) return fail(ErrMediaNotFound);
  const std::string sourcePath = (*row)->Path;
  struct stat st {};
  if (::stat(sourcePath.c_str(), &st) != 0) return fail(ErrMediaNotFound);

  const std::string dir = JobDir(mediaID);
  std::shared_ptr<hlsJob> job;
  {
    std::lock_guard lk(mu_);
    if (jobs_.count(mediaID)) return hlsPlaylistPath(dir);
    // Each job is an encoder at full speed; a few of them already fill the host.
    if (jobs_.size() >= maxJobs_) return fail(ErrTooManyTranscodes);
    if (auto made = mkdirAll(dir); !made) return fail(made.error());
    // The job's context stands alone: the job must outlive the request that started it.
    job = std::make_shared<hlsJob>(
        hlsJob{mediaID, dir, Context::withCancel(Context::background()), Time::now(), cfg_.Transcoder.Encoder});
    jobs_.emplace(mediaID, job);
    ++runningTasks_;
  }
  try {
    std::thread([this, job, sourcePath] {
      runFFmpeg(job, sourcePath);
      taskDone();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread, no job: leave nothing behind that a later request would wait on.
    std::lock_guard lk(mu_);
    if (auto it = jobs_.find(mediaID); it != jobs_.end() && it->second == job) jobs_.erase(it);
    --runningTasks_;
    tasksDone_.notify_all();
    return fail(std::string("start transcode task: ") + e.what());
  }
  return hlsPlaylistPath(dir);
}

void TranscoderService::taskDone() {
  // Notified under the lock so the destructor cannot finish (and free the condition variable)
  // before this call has returned.
  std::lock_guard lk(mu_);
  --runningTasks_;
  tasksDone_.notify_all();
}

void TranscoderService::runFFmpeg(const std::shared_ptr<hlsJob>& job, const std::string& sourcePath) {
  const TranscodeOptions options = transcodeOptions(cfg_);
  process::ProcessOptions proc;
  proc.argv.push_back(ffmpegProgram(options));
  for (auto& a : buildFFmpegArgs(options, sourcePath, hlsPlaylistPath(job->outputDir),
                                 hlsSegmentPatternPath(job->outputDir)))
    proc.argv.push_back(std::move(a));
  proc.stderrToParent = true;

  log_.info("transcode started", {{"media_id", job->mediaID}, {"encoder", job->encoder}, {"source", sourcePath}});
  hub_.Publish(std::string(topic::Transcode), topic::transcodeStarted(job->mediaID, job->encoder));

  Error failure;
  if (auto child = process::spawn(job->ctx, proc); !child) {
    failure = child.error();
  } else {
    const std::string groupFile = job->outputDir + "/" + kGroupFile;
    std::ofstream(groupFile) << (*child)->pid();
    // Not bound to the job's context: cancelling it kills the group, and this wait then
    // reaps the killed process.
    auto status = (*child)->wait(Context::background());
    std::error_code ec;
    std::filesystem::remove(groupFile, ec);
    if (!status) failure = status.error();
    else if (!status->success()) failure = Error(status->text());
  }
  if (!failure.empty() && !job->ctx.cancelled())
    log_.warn("ffmpeg exited", {{"media_id", job->mediaID}, {"error", failure}});

  {
    std::lock_guard lk(mu_);
    if (auto it = jobs_.find(job->mediaID); it != jobs_.end() && it->second == job) jobs_.erase(it);
  }
  const double seconds = std::chrono::duration<double>(Time::now().since(job->startedAt)).count();
  hub_.Publish(std::string(topic::Transcode), topic::transcodeStopped(job->mediaID, seconds));
}

bool TranscoderService::WaitReady(const Context& ctx, const std::string& mediaID, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string playlist = PlaylistPath(mediaID);
  for (;;) {
    if (fileExists(playlist)) {
      std::lock_guard lk(mu_);
      if (auto it = jobs_.find(mediaID); it != jobs_.end()) it->second->playlistOK = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline || ctx.cancelled()) return false;
    if (!ctx.sleepFor(pollInterval_)) return false;
  }
}

void TranscoderService::StopJob(const std::string& mediaID) {
  std::lock_guard lk(mu_);
  auto it = jobs_.find(mediaID);
  if (it == jobs_.end()) return;
  it->second->ctx.cancel();
  jobs_.erase(it);
}

void TranscoderService::StopAll() {
  std::lock_guard lk(mu_);
  for (auto& [id, job] : jobs_) job->ctx.cancel();
  jobs_.clear();
}

std::vector<ActiveJob> TranscoderService::Active() const {
  std::lock_guard lk(mu_);
  std::vector<ActiveJob> out;
  out.reserve(jobs_.size());
  for (const auto& [id, job] : jobs_) out.push_back({job->mediaID, job->encoder, job->startedAt, job->playlistOK});
  return out;
}

std::vector<std::string> TranscoderService::ActiveJobDirs() const {
  std::vector<std::string> dirs;
  {
    std::lock_guard lk(mu_);
    dirs.reserve(jobs_.size());
    for (const auto& [id, job] : jobs_) dirs.push_back(job->outputDir);
  }
  for (auto& d : dirs) d = absoluteNormal(d);
  return dirs;
}

bool TranscoderService::IsJobDir(std::string_view path) const {
  const std::string p = absoluteNormal(path);
  for (const auto& dir : ActiveJobDirs())
    if (p == dir || (p.size() > dir.size() && p.starts_with(dir) && p[dir.size()] == '/')) return true;
  return false;
}

}  // namespace corvanta::service
