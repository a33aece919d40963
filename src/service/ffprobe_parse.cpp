#include "service/ffprobe_parse.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "platform/json/json.h"

namespace corvanta::service {
namespace {

using json::Json;

// A field of the wrong type fails the whole report, as a typed decoder would; a missing field
// or a JSON null leaves the zero value.
Error wrongType(const std::string& where, const Json& value, const char* wanted) {
  return Error(where + ": cannot decode " + value.type_name() + " into " + wanted);
}

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> readString(const Json& object, const char* key, const std::string& where) {
  const Json* v = member(object, key);
  if (!v) return std::string();
  if (!v->is_string()) return fail(wrongType(where + "." + key, *v, "string"));
  return v->get<std::string>();
}

Result<int64_t> readInt(const Json& object, const char* key, const std::string& where) {
  const Json* v = member(object, key);
  if (!v) return int64_t{0};
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
    return int64_t(v->get<uint64_t>());
  return fail(wrongType(where + "." + key, *v, "integer"));
}

// Seconds as decimal text ("5400.960000") to whole seconds toward zero. Text that is not a
// number ("N/A", empty) gives 0, and so do values no integer can hold (inf, nan, 1e300).
int64_t wholeSeconds(std::string_view text) {
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  double whole = std::trunc(seconds);
  // 2^63 is exact as a double; anything at or beyond it does not fit.
  constexpr double limit = 9223372036854775808.0;
  if (!std::isfinite(whole) || whole >= limit || whole < -limit) return 0;
  return int64_t(whole);
}

Status readFormat(const Json& report, ProbeResult& out) {
  const Json* format = member(report, "format");
  if (!format) return ok();
  if (!format->is_object()) return fail(wrongType("format", *format, "object"));
  auto duration = readString(*format, "duration", "format");
  if (!duration) return fail(duration.error());
  auto name = readString(*format, "format_name", "format");
  if (!name) return fail(name.error());
  out.DurationSec = wholeSeconds(*duration);
  out.Container = std::move(*name);
  return ok();
}

// The first audio and the first video stream with a codec name win; other types are skipped.
Status readStream(const Json& stream, const std::string& where, ProbeResult& out) {
  if (stream.is_null()) return ok();
  if (!stream.is_object()) return fail(wrongType(where, stream, "object"));
  auto type = readString(stream, "codec_type", where);
  if (!type) return fail(type.error());
  auto codec = readString(stream, "codec_name", where);
  if (!codec) return fail(codec.error());
  auto width = readInt(stream, "width", where);
  if (!width) return fail(width.error());
  auto height = readInt(stream, "height", where);
  if (!height) return fail(height.error());

  if (*type == "audio" && out.AudioCodec.empty()) {
    out.AudioCodec = std::move(*codec);
  } else if (*type == "video" && out.VideoCodec.empty()) {
    out.VideoCodec = std::move(*codec);
    out.Width = *width;
    out.Height = *height;
  }
  return ok();
}

Status readStreams(const Json& report, ProbeResult& out) {
  const Json* streams = member(report, "streams");
  if (!streams) return ok();
  if (!streams->is_array()) return fail(wrongType("streams", *streams, "array"));
  for (size_t i = 0; i < streams->size(); ++i) {
    auto st = readStream((*streams)[i], "streams[" + std::to_string(i) + "]", out);
    if (!st) return st;
  }
  return ok();
}

}  // namespace

std::string ffprobeProgram(const FFprobeOptions& options) {
  return options.FFprobePath.empty() ? "ffprobe" : options.FFprobePath;
}

std::vector<std::string> ffprobeArgs(const std::string& path) {
  return {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path};
}

Error ffprobeRunError(const std::string& path, const Error& cause) { return wrap("ffprobe " + path, cause); }

Result<ProbeResult> parseProbeOutput(std::string_view stdoutText) {
  static const std::string prefix = "parse ffprobe json";
  auto report = json::parse(stdoutText);
  if (!report) return fail(wrap(prefix, report.error()));

  ProbeResult out;
  if (report->is_null()) return out;  // "null" decodes to an empty report
  if (!report->is_object()) return fail(wrap(prefix, wrongType("report", *report, "object")));
  if (auto st = readFormat(*report, out); !st) return fail(wrap(prefix, st.error()));
  if (auto st = readStreams(*report, out); !st) return fail(wrap(prefix, st.error()));
  return out;
}

Result<ProbeResult> probeResultFromRun(const std::string& path, const Status& run, std::string_view stdoutText) {
  if (!run) return fail(ffprobeRunError(path, run.error()));
  return parseProbeOutput(stdoutText);
}

}  // namespace corvanta::service
