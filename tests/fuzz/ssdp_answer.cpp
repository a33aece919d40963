// The LOCATION lines of an SSDP answer. Every location collected is trimmed and listed once,
// and collecting the same answer again adds nothing.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/check.h"
#include "driver/text_checks.h"
#include "service/dlna_ssdp.h"

using namespace corvanta::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> locations;
  collectLocations(datagram, locations);
  for (size_t i = 0; i < locations.size(); ++i) {
    FUZZ_CHECK(fuzz::isTrimmed(locations[i]));
    FUZZ_CHECK(locations[i].find("\r\n") == std::string::npos);
    FUZZ_CHECK(std::count(locations.begin(), locations.end(), locations[i]) == 1);
  }
  const size_t before = locations.size();
  collectLocations(datagram, locations);
  FUZZ_CHECK(locations.size() == before);
  return 0;
}
