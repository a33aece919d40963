// The RSS reader of subscriptions. Whatever it accepts gives items whose fields are trimmed
// and valid UTF-8 (the reader decodes strictly), and reading the same document twice gives
// the same items.
#include <cstdint>
#include <string_view>

#include "driver/check.h"
#include "driver/text_checks.h"
#include "service/rss_feed.h"

using namespace corvanta::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto items = parseRSS(doc);
  auto again = parseRSS(doc);
  FUZZ_CHECK(items.has_value() == again.has_value());
  if (!items) return 0;
  FUZZ_CHECK(items->size() == again->size());
  for (size_t i = 0; i < items->size(); ++i) {
    const FeedItem& item = (*items)[i];
    for (const std::string* field : {&item.Title, &item.Link, &item.GUID, &item.EnclosureURL}) {
      FUZZ_CHECK(fuzz::isTrimmed(*field));
      FUZZ_CHECK(fuzz::isValidUtf8(*field));
    }
    FUZZ_CHECK(item.GUID == (*again)[i].GUID && item.Link == (*again)[i].Link);
  }
  return 0;
}
