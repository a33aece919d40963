// Feed parsing: what is read from an RSS 2.0 item, and the strict decoding rules (another
// declared encoding, unknown named entities outside CDATA, invalid UTF-8, a root other than
// rss); the filter and seen-list reading rules of subscriptions.
#include "service/rss_feed.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "service/subscription.h"

namespace corvanta::service {
namespace {

// Wraps items in a minimal RSS 2.0 document. Passing another decl changes only the XML
// declaration, and an empty one leaves it out, which the encoding cases below use.
std::string feed(const std::string& items, const std::string& decl = R"(<?xml version="1.0" encoding="UTF-8"?>)") {
  return decl + "<rss version=\"2.0\"><channel><title>t</title>" + items + "</channel></rss>";
}

// Three items cover decoded entities, CDATA and absent fields. Missing elements come back as empty
// strings, and an item with neither title nor link is still returned.
TEST(RssFeedTest, ReadsTheItemFields) {
  auto items = parseRSS(feed(R"(
    <item><title>Show &amp; Tell 1080P</title><link>http://x/1</link><guid isPermaLink="false">
      id-1 </guid><enclosure url="magnet:?xt=urn:btih:aa&amp;dn=a" type="application/x-bittorrent"/></item>
    <item><title><![CDATA[<b>Raw</b> &nbsp; text]]></title><link>http://x/2</link></item>
    <item><description>only a description</description></item>)"));
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 3u);
  // The entity is decoded once by the parser, so the title holds a plain "&".
  EXPECT_EQ((*items)[0].Title, "Show & Tell 1080P");
  EXPECT_EQ((*items)[0].Link, "http://x/1");
  EXPECT_EQ((*items)[0].GUID, "id-1");  // trimmed, so it matches the trimmed seen list
  EXPECT_EQ((*items)[0].EnclosureURL, "magnet:?xt=urn:btih:aa&dn=a");
  EXPECT_EQ((*items)[1].Title, "<b>Raw</b> &nbsp; text");  // CDATA is taken as it stands
  EXPECT_EQ((*items)[1].GUID, "");
  EXPECT_EQ((*items)[2].Link, "");
}

TEST(RssFeedTest, StrictDecoding) {
  // Expected errors are prefixes of the real message. The byte cases sit at the borders of valid
  // UTF-8: ed b8 ad encodes the surrogate U+DE2D, which is also refused as a character reference,
  // and f4 90 80 80 is U+110000, one past the last code point. An entity inside a comment is not
  // decoded, so &copy; passes there although &nbsp; fails in a title.
  struct Case {
    std::string doc;
    std::string error;  // empty: parses
  } cases[] = {
      {feed("<item><title>a</title></item>"), ""},
      {feed("<item><title>a</title></item>", ""), ""},  // no declaration: UTF-8
      {feed("<item><title>&#233;&#x4e2d;&lt;&gt;&quot;&apos;</title></item>"), ""},
      {feed("<item><title>caf\xc3\xa9</title></item>", R"(<?xml version="1.0" encoding="utf-8"?>)"), ""},
      {feed("<item><title>a</title></item>", R"(<?xml version="1.0" encoding="ISO-8859-1"?>)"),
       "xml: encoding \"ISO-8859-1\" declared but not supported"},
      {feed("<item><title>caf\xe9</title></item>"), "xml: invalid UTF-8 at offset"},
      {feed("<item><title>\xed\xb8\xad</title></item>"), "xml: invalid UTF-8 at offset"},  // a surrogate
      {feed("<item><title>\xe0\x80\xaf</title></item>"), "xml: invalid UTF-8 at offset"},  // overlong "/"
      {feed("<item><title>\xf4\x90\x80\x80</title></item>"), "xml: invalid UTF-8 at offset"},
      {feed("<item><title>\xf0\x9f\x8e\xac&#x1F3AC;&#9;</title></item>"), ""},
      {feed("<item><title>&#xDe2d;</title></item>"), "xml: invalid character entity &#xDe2d;"},
      {feed("<item><title>&#1;</title></item>"), "xml: invalid character entity &#1;"},
      {feed("<item><title>&#x110000;</title></item>"), "xml: invalid character entity &#x110000;"},
      {feed("<item><title>&#xZ;</title></item>"), "xml: invalid character entity &#xZ;"},
      {feed("<item><title>a&nbsp;b</title></item>"), "xml: invalid character entity &nbsp;"},
      {feed("<item><title>Tom & Jerry</title></item>"), "xml: invalid character entity & (no semicolon)"},
      {feed("<!-- &copy; --><item><title>a</title></item>"), ""},
      {R"(<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom"><entry><title>a</title></entry></feed>)",
       "expected element type <rss> but have <feed>"},
      {feed("<item><title>a</title>"), "xml: "},
      {"", "xml: No document element found"},
  };
  for (const auto& c : cases) {
    auto got = parseRSS(c.doc);
    if (c.error.empty()) {
      // googletest evaluates the streamed message only when the check fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(got) << c.doc << ": " << got.error().message();
    } else {
      // ASSERT stops here if the document parsed after all, since the next line reads the error.
      ASSERT_FALSE(got) << c.doc;
      // Only the start is compared, because a message can go on with details such as the byte
      // offset of the bad input.
      EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
    }
  }
}

// A filter is a regular expression searched for anywhere in the title, ignoring case.
// compileFilter returns null when there is nothing usable to match with, so callers must test the
// pointer before using it.
TEST(RssFeedTest, FilterAndSeenListRules) {
  // The pattern is in lower case while the first title below has "1080P", so the match depends on
  // the filter ignoring case.
  auto f = compileFilter("1080p");
  ASSERT_TRUE(f);
  EXPECT_TRUE(RE2::PartialMatch("Show S01E01 1080P WEB", *f));
  EXPECT_FALSE(RE2::PartialMatch("Show S01E01 720p", *f));
  // A filter made only of spaces counts as no filter, not as a pattern that looks for spaces.
  EXPECT_EQ(compileFilter("   "), nullptr);
  EXPECT_EQ(compileFilter("(unclosed"), nullptr);  // lets every item through
  // Each line is trimmed and dropped if nothing is left: " a " gives "a", the empty line and the
  // one with two spaces vanish, and " b\r" loses its carriage return, so lists with Windows line
  // ends read the same.
  EXPECT_EQ(splitNonEmpty(" a \n\n b\r\n  \nc"), (std::vector<std::string>{"a", "b", "c"}));
  // Empty text gives an empty list, not a list with one empty entry.
  EXPECT_TRUE(splitNonEmpty("").empty());
}

}  // namespace
}  // namespace corvanta::service
