// ffprobe's JSON report (a media file's metadata). The reader accepts only JSON (an object or
// null), fails with its own prefix otherwise, and a failed run fails whatever it printed.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

#include "driver/check.h"
#include "platform/json/json.h"
#include "service/ffprobe_parse.h"

using namespace corvanta;
using namespace corvanta::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view report(reinterpret_cast<const char*>(data), size);
  auto result = parseProbeOutput(report);
  if (result) {
    auto parsed = json::parse(report);
    FUZZ_CHECK(parsed && (parsed->is_object() || parsed->is_null()));
  } else {
    FUZZ_CHECK(result.error().message().starts_with("parse ffprobe json: "));
  }
  auto failedRun = probeResultFromRun("/media/a.mkv", fail(Error("exit status 1")), report);
  FUZZ_CHECK(!failedRun && failedRun.error().message() == "ffprobe /media/a.mkv: exit status 1");
  return 0;
}
