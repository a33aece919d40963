// SubRip and ASS/SSA text to WebVTT (subtitle files beside a video). Any text converts to a
// WebVTT document whose cue timings use "." for the decimal sign.
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/check.h"
#include "service/subtitle_convert.h"

using namespace corvanta::service;

namespace {

void checkVTT(std::string_view vtt) {
  FUZZ_CHECK(vtt.starts_with("WEBVTT\n\n"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string fromSRT = srtToVTT(text);
  checkVTT(fromSRT);
  for (size_t start = 0; start < fromSRT.size();) {
    size_t end = fromSRT.find('\n', start);
    if (end == std::string::npos) end = fromSRT.size();
    std::string_view line = std::string_view(fromSRT).substr(start, end - start);
    if (line.find("-->") != std::string_view::npos) FUZZ_CHECK(line.find(',') == std::string_view::npos);
    start = end + 1;
  }

  std::string fromASS = assToVTT(text);
  checkVTT(fromASS);
  // Every cue of an ASS conversion is a number line followed by a timing line.
  if (fromASS.size() > 8) FUZZ_CHECK(fromASS.find(" --> ") != std::string::npos);

  auto byName = toWebVTT("episode.SRT", std::string(text));
  FUZZ_CHECK(byName && *byName == fromSRT);
  return 0;
}
