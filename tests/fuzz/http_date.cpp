// The HTTP date parser (conditional request headers). A date it accepts is a whole second,
// and written back in the server's own form it reads as the same instant.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "driver/check.h"
#include "platform/http/http_date.h"

using namespace corvanta::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = parseHttpDate(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  FUZZ_CHECK(std::chrono::floor<std::chrono::seconds>(*parsed) == *parsed);
  auto written = formatHttpDate(*parsed);
  FUZZ_CHECK(written.size() == 29 && written.ends_with(" GMT"));
  FUZZ_CHECK(parseHttpDate(written) == parsed);
  return 0;
}
