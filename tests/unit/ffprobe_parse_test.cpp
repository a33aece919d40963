// Reading ffprobe reports: real reports of the generated clips (tests/fixtures/ffprobe, made by
// tests/fixtures/make_clips.sh), hand-made reports for the selection and duration rules, and
// malformed output. A fixture is remade from inside the clips folder (so "filename" stays
// short) with: ffprobe -v error -print_format json -show_format -show_streams NAME > NAME.json
#include "service/ffprobe_parse.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace corvanta::service {

// Found by gtest through argument-dependent lookup, so it lives beside ProbeResult.
void PrintTo(const ProbeResult& r, std::ostream* os) {
  *os << "{duration " << r.DurationSec << ", " << r.Width << "x" << r.Height << ", video \"" << r.VideoCodec
      << "\", audio \"" << r.AudioCodec << "\", container \"" << r.Container << "\"}";
}

namespace {

// Returns an empty string when the file cannot be opened, so a caller that needs content has to
// check for that. The source folder comes in as a macro at build time, which keeps the lookup
// independent of the working directory.
std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(CORVANTA_SOURCE_DIR) + "/tests/fixtures/ffprobe/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The expected results are written by position: duration in seconds, width, height, video codec,
// audio codec, container.
struct FixtureCase {
  const char* file;
  ProbeResult want;
};

// ffprobe names a family of formats, not one; the parser keeps the whole list, and choosing a
// short name is left to later code.
constexpr const char* kMp4 = "mov,mp4,m4a,3gp,3g2,mj2";
constexpr const char* kMkv = "matroska,webm";

TEST(FFprobeParse, RealReportsOfGeneratedClips) {
  const FixtureCase cases[] = {
      {"av.mp4.json", {2, 640, 360, "h264", "aac", kMp4}},
      {"video_only.mkv.json", {2, 640, 360, "h264", "", kMkv}},
      {"audio_only.m4a.json", {2, 0, 0, "", "aac", kMp4}},
      // format duration "2.021000" (AAC priming) truncates to 2
      {"audio_first.mkv.json", {2, 640, 360, "h264", "aac", kMkv}},
      // the first of two video streams (640x360, then 320x240)
      {"two_video.mkv.json", {2, 640, 360, "h264", "", kMkv}},
      // subtitle, aac, flac, h264: the subtitle is skipped, the first audio wins
      {"subtitle_first.mkv.json", {2, 320, 240, "h264", "aac", kMkv}},
      // what ffprobe prints for a file it cannot read: an empty object, which parses
      {"broken.mp4.json", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string text = readFixture(c.file);
    // Stops here when the fixture is missing; otherwise the empty text would show up as a puzzling
    // JSON parse error.
    ASSERT_FALSE(text.empty()) << "missing fixture";
    auto got = parseProbeOutput(text);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Fields not named in want stay zero or empty, so each row also checks that nothing else was
// filled in.
struct ReportCase {
  const char* name;
  const char* report;
  ProbeResult want;
};

TEST(FFprobeParse, DurationIsTruncatedTowardZeroAndZeroWhenUnreadable) {
  // The duration is a JSON string that must be a number from its first character to its last.
  // "-1.5" gives -1, where rounding down would give -2. A value such as 1e300 is a valid number
  // but does not fit 64 bits, and converting it to an integer directly would be undefined in C++,
  // so 0 is expected. Unreadable text gives 0 without failing the report, since the other fields
  // are still of use.
  const ReportCase cases[] = {
      {"fraction", R"({"format":{"duration":"5400.96"}})", {.DurationSec = 5400}},
      {"almost next second", R"({"format":{"duration":"5400.999999"}})", {.DurationSec = 5400}},
      {"below one", R"({"format":{"duration":"0.999"}})", {}},
      {"negative", R"({"format":{"duration":"-1.5"}})", {.DurationSec = -1}},
      {"plus sign", R"({"format":{"duration":"+7.5"}})", {.DurationSec = 7}},
      {"exponent", R"({"format":{"duration":"1e3"}})", {.DurationSec = 1000}},
      {"beyond 64 bits", R"({"format":{"duration":"1e300"}})", {}},
      {"infinite", R"({"format":{"duration":"inf"}})", {}},
      {"not a number", R"({"format":{"duration":"nan"}})", {}},
      {"N/A", R"({"format":{"duration":"N/A"}})", {}},
      {"empty", R"({"format":{"duration":""}})", {}},
      {"leading space", R"({"format":{"duration":" 12"}})", {}},
      {"trailing junk", R"({"format":{"duration":"12s"}})", {}},
      {"null", R"({"format":{"duration":null}})", {}},
      {"missing", R"({"format":{"format_name":"avi"}})", {.Container = "avi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseProbeOutput(c.report);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(FFprobeParse, FirstAudioAndFirstVideoStreamWin) {
  // Video and audio are chosen independently, each by the first stream of its type that has a
  // codec name. When an unnamed video is replaced, its size goes too: after 10x10, the vp9 stream
  // with width 1280 and no height gives 1280x0, not 1280x10. Null counts as missing at the report,
  // format, streams and single stream level, so those rows parse to empty results.
  const ReportCase cases[] = {
      {"container kept whole", R"({"format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2"}})", {.Container = kMp4}},
      {"audio before video",
       R"({"streams":[{"codec_type":"audio","codec_name":"aac"},
                      {"codec_type":"video","codec_name":"h264","width":1920,"height":1080}]})",
       {0, 1920, 1080, "h264", "aac", ""}},
      {"second video ignored",
       R"({"streams":[{"codec_type":"video","codec_name":"hevc","width":3840,"height":2160},
                      {"codec_type":"video","codec_name":"mjpeg","width":300,"height":300}]})",
       {0, 3840, 2160, "hevc", "", ""}},
      {"second audio ignored",
       R"({"streams":[{"codec_type":"audio","codec_name":"dts"},{"codec_type":"audio","codec_name":"aac"}]})",
       {.AudioCodec = "dts"}},
      // a stream without a codec name does not count as chosen, so the next one replaces it
      {"unnamed video replaced with its size",
       R"({"streams":[{"codec_type":"video","codec_name":"","width":10,"height":10},
                      {"codec_type":"video","codec_name":"vp9","width":1280}]})",
       {0, 1280, 0, "vp9", "", ""}},
      {"unnamed audio replaced",
       R"({"streams":[{"codec_type":"audio"},{"codec_type":"audio","codec_name":"opus"}]})",
       {.AudioCodec = "opus"}},
      {"only exact lower-case types",
       R"({"streams":[{"codec_type":"Video","codec_name":"h264","width":1,"height":1},
                      {"codec_type":"AUDIO","codec_name":"aac"},
                      {"codec_type":"subtitle","codec_name":"ass","width":2,"height":2},
                      {"codec_type":"attachment","codec_name":"ttf"},
                      {"codec_type":"data","codec_name":"bin_data"},
                      {"codec_name":"h264","width":3,"height":3}]})",
       {}},
      {"audio size not taken",
       R"({"streams":[{"codec_type":"audio","codec_name":"mp3","width":640,"height":480}]})",
       {.AudioCodec = "mp3"}},
      {"null stream skipped", R"({"streams":[null,{"codec_type":"audio","codec_name":"flac"}]})",
       {.AudioCodec = "flac"}},
      {"unread keys of any type ignored",
       R"({"streams":[{"codec_type":"video","codec_name":"h264","width":8,"height":6,"tags":[1],
                       "disposition":"x","index":"0"}],
           "format":{"duration":"3.5","size":42,"tags":null},"chapters":{}})",
       {3, 8, 6, "h264", "", ""}},
      {"no streams", R"({"format":{"duration":"9.1","format_name":"avi"},"streams":[]})", {9, 0, 0, "", "", "avi"}},
      {"streams null", R"({"streams":null,"format":null})", {}},
      {"empty object", "{}", {}},
      {"null report", "null", {}},
      {"surrounding whitespace", " \n{}\n ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseProbeOutput(c.report);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Compares the complete result, so a size or codec taken from a stream that should be passed
    // over fails the row.
    EXPECT_EQ(*got, c.want);
  }
}

// Only a part of the text is compared, so the exact wording of the JSON library's syntax errors
// does not matter.
struct MalformedCase {
  const char* name;
  const char* report;
  const char* mentions;  // part of the error text after the prefix
};

TEST(FFprobeParse, MalformedOutputFailsWithParsePrefix) {
  // Two kinds of failure share one prefix: text that is not a single JSON document, and a field
  // that is read but has the wrong type. The second kind names the path, such as streams[0].width.
  // Numbers are not converted: a duration must be a string, 360.5 is no height, and
  // 18446744073709551615 is refused because it exceeds a signed 64-bit integer.
  const MalformedCase cases[] = {
      {"no output", "", "parse error"},
      {"cut short", R"({"format":{"duration":"1.0")", "parse error"},
      {"not json", "Invalid data found when processing input", "parse error"},
      {"trailing text", R"({"format":{}} {})", "parse error"},
      {"array report", "[]", "report: cannot decode array into object"},
      {"string report", R"("x")", "report: cannot decode string into object"},
      {"duration as number", R"({"format":{"duration":5400.96}})", "format.duration: cannot decode number into string"},
      {"format name as list", R"({"format":{"format_name":["mp4"]}})", "format.format_name: cannot decode array"},
      {"format as text", R"({"format":"mp4"})", "format: cannot decode string into object"},
      {"streams as object", R"({"streams":{}})", "streams: cannot decode object into array"},
      {"stream as number", R"({"streams":[1]})", "streams[0]: cannot decode number into object"},
      {"codec type as number", R"({"streams":[{"codec_type":1}]})", "streams[0].codec_type: cannot decode number"},
      {"codec name as bool", R"({"streams":[{"codec_type":"audio","codec_name":true}]})",
       "streams[0].codec_name: cannot decode boolean into string"},
      {"width as text", R"({"streams":[{"codec_type":"video","codec_name":"h264","width":"640"}]})",
       "streams[0].width: cannot decode string into integer"},
      {"height with fraction", R"({"streams":[{"codec_type":"video","codec_name":"h264","height":360.5}]})",
       "streams[0].height: cannot decode number into integer"},
      {"width beyond 64 bits", R"({"streams":[{"codec_type":"video","width":18446744073709551615}]})",
       "streams[0].width: cannot decode number into integer"},
      // the fields are decoded for every stream, chosen or not
      {"bad field in a skipped stream",
       R"({"streams":[{"codec_type":"video","codec_name":"h264"},{"codec_type":"subtitle","width":"x"}]})",
       "streams[1].width"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseProbeOutput(c.report);
    ASSERT_FALSE(got.has_value());
    const std::string& msg = got.error().message();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(msg.rfind("parse ffprobe json: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.mentions), std::string::npos) << msg;
  }
}

TEST(FFprobeParse, FailedRunWinsOverItsOutput) {
  const Error exitStatus("exit status 1");
  // The report of the broken clip parses without error to an empty result, so the outcome of the
  // run has to be looked at first. Otherwise a file that ffprobe could not read would pass as one
  // with no streams and no duration.
  auto failed = probeResultFromRun("/media/Some Film (2020).mkv", fail(exitStatus), readFixture("broken.mp4.json"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "ffprobe /media/Some Film (2020).mkv: exit status 1");
  // The path is put in front of the message, yet the original error can still be recognized
  // beneath it.
  EXPECT_TRUE(is(failed.error(), exitStatus));

  auto ran = probeResultFromRun("/media/av.mp4", ok(), readFixture("av.mp4.json"));
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  EXPECT_EQ(ran->VideoCodec, "h264");

  // When the run itself succeeded, the parser's error comes through with its own prefix and
  // without the file path.
  auto garbled = probeResultFromRun("/media/av.mp4", ok(), "{");
  ASSERT_FALSE(garbled.has_value());
  EXPECT_EQ(garbled.error().message().rfind("parse ffprobe json: ", 0), 0u);
}

TEST(FFprobeCommand, ProgramAndArguments) {
  EXPECT_EQ(ffprobeProgram({}), "ffprobe");
  EXPECT_EQ(ffprobeProgram({.FFprobePath = "/opt/ff/bin/ffprobe"}), "/opt/ff/bin/ffprobe");

  // The path is the last argument and one single element, with no quoting or escaping added.
  // Spaces, quotes and $(x) reach ffprobe literally as long as the list is run without a shell,
  // and a stream URL is treated just like a file path.
  for (std::string path : {"/media/Film; rm -rf ~ $(x) 'q'.mkv", "http://host:8080/live/stream.m3u8?a=1&b=2"}) {
    SCOPED_TRACE(path);
    std::vector<std::string> want = {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path};
    EXPECT_EQ(ffprobeArgs(path), want);
  }
  // Pins the text of the named error, so changing its wording has to be a deliberate step.
  EXPECT_EQ(ErrFFprobeServiceNil.message(), "ffprobe service nil");
}

}  // namespace
}  // namespace corvanta::service
