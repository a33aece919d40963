#pragma once
// The pure half of FFprobeService: the program and argument list of one probe, and the reading
// of ffprobe's JSON report into a ProbeResult. Running the process lives in the service; these
// functions only turn inputs into values, so they can be tested without ffprobe.
// Stateless; every function is safe to call from any thread.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace corvanta::service {

// What a probe reads from a media file. Zeros and empty texts mean "not in the report".
struct ProbeResult {
  int64_t DurationSec = 0;  // whole seconds, truncated toward zero
  int64_t Width = 0;        // of the chosen video stream
  int64_t Height = 0;
  std::string VideoCodec{};   // codec name of the chosen video stream, e.g. "h264"
  std::string AudioCodec{};   // codec name of the chosen audio stream
  std::string Container{};    // format name as ffprobe gives it, e.g. "matroska,webm"

  bool operator==(const ProbeResult&) const = default;
};

// The settings a probe reads (app.ffprobe_path).
struct FFprobeOptions {
  std::string FFprobePath{};
};

// A probe is killed when it runs longer than this.
inline constexpr std::chrono::seconds kProbeTimeout{30};

// Returned by a probe when there is no service to run it.
inline const Error ErrFFprobeServiceNil = Error::named("ffprobe service nil");

// The configured program, or "ffprobe" (looked up on PATH) when none is set.
std::string ffprobeProgram(const FFprobeOptions& options);

// The arguments after the program name: format and stream headers only, as JSON, with the
// path (or a remote stream's URL) passed unchanged as the last argument.
std::vector<std::string> ffprobeArgs(const std::string& path);

// "ffprobe <path>: <cause>", for a probe that could not start, exited non-zero or was killed.
Error ffprobeRunError(const std::string& path, const Error& cause);

// Reads ffprobe's standard output. Fails with "parse ffprobe json: ..." when the text is not
// JSON or a field that is read has the wrong type; a report without streams or without a
// duration is not an error and gives zeros and empty codecs.
Result<ProbeResult> parseProbeOutput(std::string_view stdoutText);

// The outcome of one finished ffprobe run: the run's failure wins over whatever it printed
// (a failed ffprobe still prints "{}", which would parse as an empty report).
Result<ProbeResult> probeResultFromRun(const std::string& path, const Status& run, std::string_view stdoutText);

}  // namespace corvanta::service
