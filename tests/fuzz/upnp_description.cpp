// A renderer's description document and the resolution of its control URL against the
// address it was fetched from. A resolved URL that differs from the one written is one the
// URL parser reads, and resolving is deterministic.
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/check.h"
#include "platform/client/url.h"
#include "service/dlna.h"

using namespace corvanta;
using namespace corvanta::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto device = parseDescription(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!device || device->ControlURL.empty()) return 0;
  const std::string base = "http://192.168.1.20:49152/description.xml";
  const std::string resolved = absoluteURL(base, device->ControlURL);
  if (resolved != device->ControlURL) FUZZ_CHECK(client::parseUrl(resolved).has_value());
  FUZZ_CHECK(absoluteURL(base, device->ControlURL) == resolved);
  return 0;
}
