// The HLS command line: the full argument list per encoder, which settings each encoder reads
// and their fallbacks, the splitting of the acceleration arguments, and the job file names.
#include "service/ffmpeg_args.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace corvanta::service {
namespace {

using Args = std::vector<std::string>;

// Paths with spaces and shell characters: each must stay one argument.
const std::string kSource = "/media/TV/Show's Name/S01E01 $(id) & more.mkv";
// These strings must stay defined above kSoftware, which copies them: objects at namespace scope
// in one file are initialized in order of definition.
const std::string kPlaylist = "/var/cache/corvanta/hls/0b7e/index.m3u8";
const std::string kSegments = "/var/cache/corvanta/hls/0b7e/seg_%05d.ts";

// The whole software command with the defaults; the encoders' rows are built from it.
const Args kSoftware = {"-y", "-fflags", "+genpts",
                        "-i", kSource,
                        "-map", "0:v:0?", "-map", "0:a:0?",
                        "-vf", R"(scale=-2:min(720\,ih))",
                        "-c:v", "libx264", "-preset", "veryfast",
                        "-pix_fmt", "yuv420p", "-b:v", "1500k", "-maxrate", "1800k", "-bufsize", "3000k",
                        "-c:a", "aac", "-ar", "48000", "-b:a", "128k", "-ac", "2",
                        "-force_key_frames", "expr:gte(t,n_forced*4)",
                        "-f", "hls", "-hls_time", "4", "-hls_list_size", "0", "-hls_segment_type", "mpegts",
                        "-hls_flags", "independent_segments", "-hls_segment_filename", kSegments, kPlaylist};

// kSoftware with what an encoder changes: acceleration arguments before the input, the
// filter, the codec and the preset (none: no -preset at all).
Args encoderRow(const Args& hwaccel, const std::string& filter, const std::string& codec,
                const std::optional<std::string>& preset) {
  // Works on a copy and looks each flag up by name, without checking for a miss, so kSoftware must
  // keep -vf, -c:v, -preset and -i.
  Args row = kSoftware;
  *std::next(std::find(row.begin(), row.end(), "-vf")) = filter;
  *std::next(std::find(row.begin(), row.end(), "-c:v")) = codec;
  // Without a preset both the flag and its value are erased; leaving either behind would shift the
  // meaning of the arguments after it.
  auto p = std::find(row.begin(), row.end(), "-preset");
  if (preset)
    *std::next(p) = *preset;
  else
    row.erase(p, p + 2);
  // ffmpeg applies input options to the next -i, so the acceleration arguments must stand before
  // it. The position is looked up again here because the erase above may have moved it.
  row.insert(std::find(row.begin(), row.end(), "-i"), hwaccel.begin(), hwaccel.end());
  return row;
}

struct EncoderCase {
  const char* name;
  TranscodeOptions options;
  Args want;
};

TEST(BuildFFmpegArgs, FullListPerEncoderWithDefaults) {
  // Defaults for each encoder. The comma within min() carries a backslash because a bare comma
  // separates filters in ffmpeg's filter syntax, as it does in the vaapi row. The qsv filter asks
  // for width -1 where the others use -2.
  const EncoderCase cases[] = {
      {"software (no encoder set)", {}, kSoftware},
      {"qsv",
       {.Encoder = "qsv"},
       encoderRow({"-hwaccel", "qsv", "-hwaccel_output_format", "qsv"}, R"(scale_qsv=-1:min(720\,ih))", "h264_qsv",
                  "veryfast")},
      {"nvenc",
       {.Encoder = "nvenc"},
       encoderRow({"-hwaccel", "cuda", "-hwaccel_output_format", "cuda"}, R"(scale_cuda=-2:min(720\,ih))", "h264_nvenc",
                  "p4")},
      {"vaapi",
       {.Encoder = "vaapi"},
       encoderRow({"-hwaccel", "vaapi", "-vaapi_device", "/dev/dri/renderD128", "-hwaccel_output_format", "vaapi"},
                  R"(scale_vaapi=-2:min(720\,ih),format=nv12|vaapi,hwupload)", "h264_vaapi", std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares whole lists, so a changed order, an extra argument or a missing one fails as well
    // as a wrong value.
    EXPECT_EQ(buildFFmpegArgs(c.options, kSource, kPlaylist, kSegments), c.want);
  }
}

// The value after a flag, or nothing when the flag is absent.
std::optional<std::string> valueAfter(const Args& args, const std::string& flag) {
  // Finds the first occurrence only, and a flag standing last without a value also counts as
  // absent. Use it for flags that appear once; -map is given twice.
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

struct SettingCase {
  const char* name;
  TranscodeOptions options;
  const char* flag;
  std::optional<std::string> want;
};

TEST(BuildFFmpegArgs, SettingsAndFallbacks) {
  // Each value differs from its default, so a row that still shows the default proves that the
  // encoder ignores the setting, as nvenc does with "slow" and keeps "p4".
  const TranscodeOptions all = {.VAAPIDevice = "/dev/dri/renderD129",
                                .Preset = "slow",
                                .VideoBitrate = "4M",
                                .MaxRate = "5M",
                                .BufSize = "8M",
                                .MaxHeight = 1080,
                                .SegmentSeconds = 6};
  // Copies the shared options before setting the encoder, so rows do not affect one another.
  auto with = [&](const char* encoder) {
    TranscodeOptions o = all;
    o.Encoder = encoder;
    return o;
  };
  // Encoder names must match exactly: other case, padding or an unknown name falls back to
  // software without an error. Height and segment length fall back only at zero or below, so a
  // height of 1 is kept. The segment length feeds both -hls_time and the key frame expression; the
  // two must agree, since segments are cut at key frames.
  const SettingCase cases[] = {
      {"software preset", with(""), "-preset", "slow"},
      {"qsv preset", with("qsv"), "-preset", "slow"},
      {"nvenc ignores the preset", with("nvenc"), "-preset", "p4"},
      {"vaapi has no preset", with("vaapi"), "-preset", std::nullopt},
      {"vaapi without preset setting", {.Encoder = "vaapi"}, "-preset", std::nullopt},
      {"vaapi device", with("vaapi"), "-vaapi_device", "/dev/dri/renderD129"},
      {"capitals mean software", {.Encoder = "QSV"}, "-c:v", "libx264"},
      {"unknown encoder means software", {.Encoder = "x265"}, "-c:v", "libx264"},
      {"padded name means software", {.Encoder = " nvenc"}, "-hwaccel", std::nullopt},
      {"software height 1080", with(""), "-vf", R"(scale=-2:min(1080\,ih))"},
      {"qsv height 1080", with("qsv"), "-vf", R"(scale_qsv=-1:min(1080\,ih))"},
      {"nvenc height 1080", with("nvenc"), "-vf", R"(scale_cuda=-2:min(1080\,ih))"},
      {"vaapi height 1080", with("vaapi"), "-vf", R"(scale_vaapi=-2:min(1080\,ih),format=nv12|vaapi,hwupload)"},
      {"height 0 gives 720", {.MaxHeight = 0}, "-vf", R"(scale=-2:min(720\,ih))"},
      {"negative height gives 720", {.MaxHeight = -480}, "-vf", R"(scale=-2:min(720\,ih))"},
      {"height 1", {.MaxHeight = 1}, "-vf", R"(scale=-2:min(1\,ih))"},
      {"segment 6 length", with("nvenc"), "-hls_time", "6"},
      {"segment 6 key frames", with("vaapi"), "-force_key_frames", "expr:gte(t,n_forced*6)"},
      {"segment 0 gives 4", {.SegmentSeconds = 0}, "-hls_time", "4"},
      {"negative segment gives 4", {.SegmentSeconds = -2}, "-force_key_frames", "expr:gte(t,n_forced*4)"},
      {"video bitrate", with("qsv"), "-b:v", "4M"},
      {"max rate", with("nvenc"), "-maxrate", "5M"},
      {"buffer size", with(""), "-bufsize", "8M"},
      // fixed whatever the settings
      {"audio codec", with("vaapi"), "-c:a", "aac"},
      {"audio bitrate", with(""), "-b:a", "128k"},
      {"list size", with("qsv"), "-hls_list_size", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valueAfter(buildFFmpegArgs(c.options, kSource, kPlaylist, kSegments), c.flag), c.want);
  }
}

// Quotes have no special meaning: "quoted arg" becomes two arguments that keep their quote
// characters. A value containing a space therefore cannot be passed this way. A line break is not
// a separator and stays inside its argument.
TEST(SplitNonEmptyArgs, SpacesAndTabsOnly) {
  const std::pair<const char*, Args> cases[] = {
      {"", {}},
      {" \t  \t", {}},
      {"-hwaccel qsv", {"-hwaccel", "qsv"}},
      {"  -a\t\tb   c  ", {"-a", "b", "c"}},
      {"\"quoted arg\"", {"\"quoted", "arg\""}},
      {"line\nbreak", {"line\nbreak"}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(splitNonEmptyArgs(text), want);
  }
}

TEST(HLSFiles, ProgramAndJobFolderNames) {
  // With no path set the bare program name is returned; a configured path is passed on unchanged.
  EXPECT_EQ(ffmpegProgram({}), "ffmpeg");
  EXPECT_EQ(ffmpegProgram({.FFmpegPath = "/opt/ffmpeg/bin/ffmpeg"}), "/opt/ffmpeg/bin/ffmpeg");

  // The folder comes out in normalized form: the leading ./ and the trailing slash disappear, so
  // "./cache" and "cache" name the job folder alike.
  EXPECT_EQ(hlsJobDir("./cache", "6f1c"), "cache/hls/6f1c");
  EXPECT_EQ(hlsJobDir("/var/cache/corvanta/", "6f1c"), "/var/cache/corvanta/hls/6f1c");
  EXPECT_EQ(hlsPlaylistPath("cache/hls/6f1c"), "cache/hls/6f1c/index.m3u8");
  // The %05d must survive as text, because ffmpeg fills in the segment number itself, as in
  // seg_00000.ts.
  EXPECT_EQ(hlsSegmentPatternPath("cache/hls/6f1c"), "cache/hls/6f1c/seg_%05d.ts");
}

}  // namespace
}  // namespace corvanta::service
