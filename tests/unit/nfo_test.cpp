// The NFO document and file name: exact layout, XML text escaping, which elements appear.
#include "service/nfo.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

// Elements come in a fixed order, and those with an empty text or a zero number are left out.
TEST(NFODocument, MatchesTheLayoutByteForByte) {
  model::Media m;
  m.Title = "The Matrix";
  m.Year = 1999;
  m.Rating = 8.2f;
  m.TMDbID = 603;
  EXPECT_EQ(service::movieNFO(m),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<movie>\n"
            "  <title>The Matrix</title>\n"
            "  <year>1999</year>\n"
            "  <rating>8.2</rating>\n"
            "  <tmdbid>603</tmdbid>\n"
            "</movie>\n");

  // The title is the exception and is written even when empty, while the zero year and TMDb id
  // vanish. The line break in the plot becomes &#xA; and the ampersand in the URL is escaped.
  model::Media full;
  full.OriginalName = "Heat";
  full.Overview = "One.\nTwo.";
  full.Rating = 7.9f;
  full.PosterURL = "https://x/p.jpg?a=1&b=2";
  full.BackdropURL = "https://x/b.jpg";
  EXPECT_EQ(service::movieNFO(full),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<movie>\n"
            "  <title></title>\n"
            "  <originaltitle>Heat</originaltitle>\n"
            "  <plot>One.&#xA;Two.</plot>\n"
            "  <rating>7.9</rating>\n"
            "  <thumb>https://x/p.jpg?a=1&amp;b=2</thumb>\n"
            "  <fanart>https://x/b.jpg</fanart>\n"
            "</movie>\n");
}

// Quotes, tabs and line breaks become numeric references. Characters that XML forbids and bytes
// that are not UTF-8 are replaced by U+FFFD, so the document stays parseable.
TEST(NFODocument, EscapesText) {
  const std::pair<std::string, std::string> cases[] = {
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"<b>\"q\" 'a'</b>", "&lt;b&gt;&#34;q&#34; &#39;a&#39;&lt;/b&gt;"},
      {"a\tb\r\nc", "a&#x9;b&#xD;&#xA;c"},
      {"进击的巨人", "进击的巨人"},
      {std::string("bell\x07") + "x", "bell\xEF\xBF\xBDx"},  // not allowed in XML
      {"bad\xFF", "bad\xEF\xBF\xBD"},                         // not UTF-8
      {"\xEF\xBF\xBF", "\xEF\xBF\xBD"},                        // U+FFFF
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(service::escapeXMLText(in), out) << in;
}

// Only the last dot of the file name starts the extension: Heat.1995.mkv keeps its 1995, and the
// dot in the folder v1.2 is ignored, so noext just gains .nfo. Paths with backslashes follow the
// same rule.
TEST(NFOPath, ReplacesTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/films/Heat (1995)/Heat.1995.mkv", "/films/Heat (1995)/Heat.1995.nfo"},
      {"D:\\Films\\Heat (1995)\\Heat.1995.mkv", "D:\\Films\\Heat (1995)\\Heat.1995.nfo"},
      {"/films/v1.2/noext", "/films/v1.2/noext.nfo"},
      {"/films/clip", "/films/clip.nfo"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(service::nfoPath(in), out) << in;
}

}  // namespace
}  // namespace corvanta
