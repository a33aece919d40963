/*
 * Turns transcoding options into the ffmpeg argument list for an HLS job, and builds the paths of
 * the job's folder, playlist and segments. The encoder choice settles only the hardware setup,
 * scaling filter, codec and preset; buildFFmpegArgs puts those into a command that is otherwise
 * shared. Empty texts and numbers of 0 or less fall back to defaults. Nothing here starts a
 * process or touches the disk.
 */
#include "service/ffmpeg_args.h"

#include <filesystem>

namespace corvanta::service {
namespace {

const std::string& orDefault(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

int64_t positiveOr(int64_t value, int64_t fallback) { return value > 0 ? value : fallback; }

// What the encoder choice changes; everything else in the command is the same for all.
struct EncoderArgs {
  std::string hwaccel;      // split into arguments before the input
  std::string videoFilter;  // "\," keeps the comma inside min() out of the filter-chain syntax
  std::string videoCodec;
  std::string preset;       // empty: no -preset at all
};

// Encoder names are matched exactly, and any other value, an empty one included, selects libx264
// in software. The height is capped, never raised: with 720, a 1080-line source becomes 720 and a
// 480-line source stays 480.
EncoderArgs encoderArgs(const TranscodeOptions& o, int64_t maxHeight) {
  static const std::string defaultPreset = "veryfast";
  static const std::string defaultDevice = "/dev/dri/renderD128";
  const std::string h = std::to_string(maxHeight);
  if (o.Encoder == "qsv")
    return {"-hwaccel qsv -hwaccel_output_format qsv", "scale_qsv=-1:min(" + h + "\\,ih)", "h264_qsv",
            orDefault(o.Preset, defaultPreset)};
  // The Preset option is not used here; nvenc always runs with "p4".
  if (o.Encoder == "nvenc")
    return {"-hwaccel cuda -hwaccel_output_format cuda", "scale_cuda=-2:min(" + h + "\\,ih)", "h264_nvenc", "p4"};
  if (o.Encoder == "vaapi")
    return {"-hwaccel vaapi -vaapi_device " + orDefault(o.VAAPIDevice, defaultDevice) +
                " -hwaccel_output_format vaapi",
            "scale_vaapi=-2:min(" + h + "\\,ih),format=nv12|vaapi,hwupload", "h264_vaapi", ""};
  return {"", "scale=-2:min(" + h + "\\,ih)", "libx264", orDefault(o.Preset, defaultPreset)};
}

}  // namespace

std::string hlsJobDir(const std::string& cacheDir, const std::string& mediaID) {
  return (std::filesystem::path(cacheDir) / "hls" / mediaID).lexically_normal().string();
}

std::string hlsPlaylistPath(const std::string& jobDir) {
  return (std::filesystem::path(jobDir) / kHLSPlaylistName).string();
}

std::string hlsSegmentPatternPath(const std::string& jobDir) {
  return (std::filesystem::path(jobDir) / kHLSSegmentPattern).string();
}

std::string ffmpegProgram(const TranscodeOptions& options) {
  return options.FFmpegPath.empty() ? "ffmpeg" : options.FFmpegPath;
}

// Splits at runs of spaces and tabs and knows no quoting, so an argument containing a blank cannot
// be expressed. Empty or blank text gives no arguments.
std::vector<std::string> splitNonEmptyArgs(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = text.find_first_not_of(" \t", i);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    i = end;
  }
  return out;
}

std::vector<std::string> buildFFmpegArgs(const TranscodeOptions& options, const std::string& sourcePath,
                                         const std::string& playlistPath, const std::string& segmentPatternPath) {
  static const std::string defaultVideoBitrate = "1500k", defaultMaxRate = "1800k", defaultBufSize = "3000k";
  const int64_t maxHeight = positiveOr(options.MaxHeight, 720);
  const std::string segment = std::to_string(positiveOr(options.SegmentSeconds, 4));
  EncoderArgs enc = encoderArgs(options, maxHeight);

  std::vector<std::string> args = {"-y", "-fflags", "+genpts"};
  // ffmpeg applies options to the next file named, so the hardware setup has to stand before "-i".
  for (auto& a : splitNonEmptyArgs(enc.hwaccel)) args.push_back(std::move(a));
  // The "?" makes each mapping optional, so a source without sound does not fail. Only the first
  // video and first audio stream are taken.
  args.insert(args.end(), {"-i", sourcePath, "-map", "0:v:0?", "-map", "0:a:0?", "-vf", enc.videoFilter,
                           "-c:v", enc.videoCodec});
  if (!enc.preset.empty()) args.insert(args.end(), {"-preset", enc.preset});
  // Key frames are forced at the segment length, with 4 at 0, 4, 8 seconds and so on, so each cut
  // can fall on one. A list size of 0 keeps every segment in the playlist. The playlist path is
  // the output and must come last, after the options that apply to it.
  args.insert(args.end(), {
                              "-pix_fmt", "yuv420p",
                              "-b:v", orDefault(options.VideoBitrate, defaultVideoBitrate),
                              "-maxrate", orDefault(options.MaxRate, defaultMaxRate),
                              "-bufsize", orDefault(options.BufSize, defaultBufSize),
                              "-c:a", "aac",
                              "-ar", "48000",
                              "-b:a", "128k",
                              "-ac", "2",
                              "-force_key_frames", "expr:gte(t,n_forced*" + segment + ")",
                              "-f", "hls",
                              "-hls_time", segment,
                              "-hls_list_size", "0",
                              "-hls_segment_type", "mpegts",
                              "-hls_flags", "independent_segments",
                              "-hls_segment_filename", segmentPatternPath,
                              playlistPath,
                          });
  return args;
}

}  // namespace corvanta::service
