// corvanta-probe: the server's long-lived probe helper. It reads media headers with
// libavformat in-process, so a scan pays no program start per file.
//
// Protocol on standard input and output (one socket, written by the server):
//   request: a path or stream address, terminated by a NUL byte;
//   answer:  one JSON line. On success the same shape (and the same values) as the report of
//            `ffprobe -show_format -show_streams -print_format json` for the fields the server
//            reads: {"format":{"format_name","duration"},"streams":[{"codec_type",
//            "codec_name","width","height"}]}; on failure {"error": text}.
// The helper ends when its input ends. A file that crashes or hangs it costs only that file:
// the server kills and restarts it.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Longer requests are not paths or addresses anyone stores.
constexpr size_t kMaxRequestBytes = 64 * 1024;

using nlohmann::json;

std::string errorText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

std::string line(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

std::string errorLine(const std::string& text) { return line(json{{"error", text}}); }

// Seconds as ffprobe prints them: the stream's time base applied, then "%f".
std::string seconds(int64_t ts) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", double(ts) * av_q2d(AV_TIME_BASE_Q));
  return buf;
}

json streamOf(const AVStream& st) {
  const AVCodecParameters& par = *st.codecpar;
  json s = json::object();
  // Types and codecs without a name are left out, as ffprobe leaves them out of its report.
  if (const char* type = av_get_media_type_string(par.codec_type)) s["codec_type"] = type;
  if (const AVCodecDescriptor* cd = avcodec_descriptor_get(par.codec_id)) s["codec_name"] = cd->name;
  if (par.codec_type == AVMEDIA_TYPE_VIDEO) {
    s["width"] = par.width;
    s["height"] = par.height;
  }
  return s;
}

std::string probe(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  AVDictionary* opts = nullptr;
  // Transport streams: find programs announced late in the file too, as ffprobe does.
  av_dict_set(&opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
  int err = avformat_open_input(&fmt, path.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (err < 0) return errorLine(errorText(err));
  err = avformat_find_stream_info(fmt, nullptr);
  if (err < 0) {
    avformat_close_input(&fmt);
    return errorLine(errorText(err));
  }
  json format = json::object();
  format["format_name"] = fmt->iformat->name;
  if (fmt->duration != AV_NOPTS_VALUE) format["duration"] = seconds(fmt->duration);
  json streams = json::array();
  for (unsigned i = 0; i < fmt->nb_streams; ++i) streams.push_back(streamOf(*fmt->streams[i]));
  avformat_close_input(&fmt);
  return line(json{{"streams", std::move(streams)}, {"format", std::move(format)}});
}

bool writeAll(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(1, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

int main() {
  av_log_set_level(AV_LOG_QUIET);
  avformat_network_init();
  std::string pending;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, size_t(n));
    for (size_t nul; (nul = pending.find('\0')) != std::string::npos;) {
      std::string path = pending.substr(0, nul);
      pending.erase(0, nul + 1);
      if (!writeAll(probe(path))) return 1;
    }
    if (pending.size() > kMaxRequestBytes) {
      if (!writeAll(errorLine("request too long"))) return 1;
      return 1;
    }
  }
  avformat_network_deinit();
  return 0;
}
