#pragma once
// TranscoderService runs the ffmpeg processes that turn media files into HLS on demand: at most
// one process (a job) per media record, writing index.m3u8 and seg_%05d.ts into the record's
// job folder below <cache_dir>/hls. A job outlives the request that started it and runs to the
// end of the file unless StopJob or StopAll kills it; it then leaves the table by itself.
// Every start and end is announced on the hub (topic "transcode").
//
// Owned by the service container for the life of the process. Thread-safety: every public
// method may be called from any thread. `mu_` guards the job table and the task count; it is
// held only for table look-ups and changes (and the creation of a job folder), never while a
// process runs or while waiting for a playlist. Each job's process is watched by one detached
// task; the destructor stops every job and waits for those tasks to end.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "platform/time.h"

namespace corvanta::config { struct Config; }
namespace corvanta::log { class Logger; }
namespace corvanta::repository { struct Container; }

namespace corvanta::service {

class Hub;

// One running job as the task list shows it.
struct ActiveJob {
  std::string MediaID;
  std::string Encoder;  // transcoder.encoder as written when the job started; may be empty
  Time StartedAt;
  bool PlaylistOK = false;  // a playlist request has seen the playlist of this job
};

// {"media_id", "encoder", "started_at", "playlist_ok"}
json::Json toJSON(const ActiveJob& job);
// A JSON array, [] when there are none.
json::Json toJSON(const std::vector<ActiveJob>& jobs);

inline constexpr std::chrono::milliseconds kPlaylistPollInterval{250};

class TranscoderService {
 public:
  // `pollInterval` is how often WaitReady looks for the playlist (tests shorten it).
  TranscoderService(const config::Config& cfg, log::Logger& log, repository::Container& repo, Hub& hub,
                    std::chrono::milliseconds pollInterval = kPlaylistPollInterval);
  ~TranscoderService();
  TranscoderService(const TranscoderService&) = delete;
  TranscoderService& operator=(const TranscoderService&) = delete;

  // Makes sure a job runs for the record and gives its playlist path. ErrMediaNotFound when
  // there is no live record or its file cannot be examined; a database error or a folder that
  // cannot be created is returned as is. A job already running is reused; a new one beyond
  // transcoder.max_jobs fails with ErrTooManyTranscodes.
  Result<std::string> EnsureJob(const Context& ctx, const std::string& mediaID);
  // True as soon as the playlist file exists (marking the job's playlist as seen); false when
  // `limit` passes or ctx is cancelled first.
  bool WaitReady(const Context& ctx, const std::string& mediaID, std::chrono::milliseconds limit);
  std::string JobDir(const std::string& mediaID) const;
  std::string PlaylistPath(const std::string& mediaID) const;

  // Kills the record's process and drops its job; nothing when there is none. Files stay.
  void StopJob(const std::string& mediaID);
  // The same for every job (shutdown).
  void StopAll();
  // A snapshot of the table, in no fixed order.
  std::vector<ActiveJob> Active() const;

  // For the cache clean-up, which must leave the folders of running jobs alone: the absolute,
  // normalised folders of the jobs in the table, and whether `path` is one of them or lies
  // inside one.
  std::vector<std::string> ActiveJobDirs() const;
  bool IsJobDir(std::string_view path) const;

 private:
  struct hlsJob;
  void runFFmpeg(const std::shared_ptr<hlsJob>& job, const std::string& sourcePath);
  void taskDone();

  const config::Config& cfg_;
  const size_t maxJobs_;
  log::Logger& log_;
  repository::Container& repo_;
  Hub& hub_;
  const std::chrono::milliseconds pollInterval_;

  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<hlsJob>> jobs_;  // guarded by mu_
  size_t runningTasks_ = 0;                                        // guarded by mu_
  std::condition_variable tasksDone_;                              // signalled under mu_
};

}  // namespace corvanta::service
