// ffprobe's JSON report (a media file's metadata). The reader either fails with its own prefix
// or gives a result whose frame size comes only with a video stream.
#include <cstdint>
#include <string_view>

#include "driver/check.h"
#include "service/ffprobe_parse.h"

using namespace corvanta::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto result = parseProbeOutput(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!result) {
    FUZZ_CHECK(result.error().message().starts_with("parse ffprobe json: "));
    return 0;
  }
  if (result->VideoCodec.empty()) FUZZ_CHECK(result->Width == 0 && result->Height == 0);
  return 0;
}
