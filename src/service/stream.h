#pragma once
// StreamService plays media records to HTTP clients: the file itself with byte ranges
// (ServeFile), or HLS from the transcoder's job folder (ServeHLSPlaylist, ServeHLSSegment).
// Each operation writes the answer itself on success and returns the error otherwise, for the
// handler to turn into a status. Files are opened per request and streamed, never read whole.
//
// Owned by the service container; holds no mutable state, so any number of requests may use
// it at once.
#include <chrono>
#include <string>

#include "platform/error.h"
#include "service/errors.h"

namespace corvanta::config { struct Config; }
namespace corvanta::log { class Logger; }
namespace corvanta::repository { struct Container; }
namespace corvanta::http { class Ctx; }

namespace corvanta::service {

class TranscoderService;

inline const Error ErrHLSNotReady = Error::named("hls playlist not ready");
inline const Error ErrBadSegment = Error::named("bad segment");
// ErrPathEscape (service/errors.h) for segment names that lead out of the job folder.

// How long a playlist request waits for ffmpeg to write the playlist.
inline constexpr std::chrono::milliseconds kPlaylistWait{30000};

class StreamService {
 public:
  StreamService(const config::Config& cfg, log::Logger& log, repository::Container& repo,
                TranscoderService& transcoder, std::chrono::milliseconds playlistWait = kPlaylistWait);

  // The record's file with the standard range and conditional rules, or 302 to its STRM
  // address. ErrMediaNotFound: no live record, or the file cannot be opened.
  Status ServeFile(http::Ctx& c, const std::string& mediaID);
  // Starts or reuses the record's job and serves its playlist once it exists. A non-empty
  // segmentQuery ("token=...") is appended to every segment URI of the answer (the range and
  // conditional rules then apply to those bytes, dated by the playlist file).
  // ErrMediaNotFound from the transcoder; ErrHLSNotReady when the wait runs out.
  Status ServeHLSPlaylist(http::Ctx& c, const std::string& mediaID, const std::string& segmentQuery = "");
  // One segment file of the record's job folder, whether or not a job runs. ErrBadSegment for a
  // name that is no segment name, ErrPathEscape for one that leads out of the job folder (also
  // through a symbolic link), else the open error.
  Status ServeHLSSegment(http::Ctx& c, const std::string& mediaID, const std::string& segment);

 private:
  const config::Config& cfg_;
  log::Logger& log_;
  repository::Container& repo_;
  TranscoderService& transcoder_;
  const std::chrono::milliseconds playlistWait_;
};

}  // namespace corvanta::service
