#pragma once
// The RSS 2.0 documents subscriptions read: root element rss, one channel, any number of
// items, of which title, link, guid and the url of enclosure are taken (trimmed of white
// space). Decoding is strict UTF-8 XML 1.0: another declared encoding, invalid UTF-8, a named
// entity other than the five of XML outside CDATA, or a root other than rss (an Atom feed)
// fail. Pure functions; thread-safe.
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace corvanta::service {

struct FeedItem {
  std::string Title;
  std::string Link;
  std::string GUID;
  std::string EnclosureURL;
};

Result<std::vector<FeedItem>> parseRSS(std::string_view document);

}  // namespace corvanta::service
