#pragma once
// The command line of one HLS transcoding job: which program runs and the argument list it
// gets for the software encoder or the "qsv", "nvenc" and "vaapi" hardware encoders. The list
// is handed to the process as separate arguments, never through a shell, so the backslash in
// the scale filters reaches ffmpeg as written. Also names the files of a job folder.
// Stateless; every function is safe to call from any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::service {

// The settings a transcoding job reads (app.* and transcoder.*). Empty texts and values that
// are not positive fall back to the defaults below.
struct TranscodeOptions {
  std::string FFmpegPath{};      // "ffmpeg" when empty
  std::string VAAPIDevice{};     // "/dev/dri/renderD128" when empty
  std::string Encoder{};         // "qsv", "nvenc", "vaapi" (exact, lower case); anything else is software
  std::string Preset{};          // "veryfast" when empty; software and "qsv" only
  std::string VideoBitrate{};    // "1500k" when empty
  std::string MaxRate{};         // "1800k" when empty
  std::string BufSize{};         // "3000k" when empty
  int64_t MaxHeight = 0;       // 720 when not positive
  int64_t SegmentSeconds = 0;  // 4 when not positive
};

// File names inside a job folder (cache_dir/hls/<media id>).
inline constexpr std::string_view kHLSPlaylistName = "index.m3u8";
inline constexpr std::string_view kHLSSegmentPattern = "seg_%05d.ts";

std::string hlsJobDir(const std::string& cacheDir, const std::string& mediaID);
std::string hlsPlaylistPath(const std::string& jobDir);
std::string hlsSegmentPatternPath(const std::string& jobDir);

// The configured program, or "ffmpeg" (looked up on PATH) when none is set.
std::string ffmpegProgram(const TranscodeOptions& options);

// Splits on spaces and tabs and drops empty pieces; no quoting. "" gives an empty list.
std::vector<std::string> splitNonEmptyArgs(std::string_view text);

// The arguments after the program name: map the first video and first audio stream (both
// optional), scale down to the height limit keeping the aspect ratio, H.264 at the configured
// rates, AAC stereo 48 kHz 128k, a key frame every segment, and an HLS playlist of mpegts
// segments that lists every segment. The playlist path is the last argument.
std::vector<std::string> buildFFmpegArgs(const TranscodeOptions& options, const std::string& sourcePath,
                                         const std::string& playlistPath, const std::string& segmentPatternPath);

}  // namespace corvanta::service
