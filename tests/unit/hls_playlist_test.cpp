// The playlist rewrite for players that carry their credential in the URL: only URI lines get
// the query, everything else (tags, comments, blank lines, line ends) stays byte for byte.
#include <gtest/gtest.h>

#include "handler/url_query.h"
#include "service/hls_playlist.h"

namespace corvanta::service {
namespace {

TEST(HlsPlaylist, TokenGoesOnEveryUriLineOnly) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"ffmpeg vod playlist",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.000000,\nseg_00000.ts\n"
       "#EXTINF:0.500000,\nseg_00001.ts\n#EXT-X-ENDLIST\n",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.000000,\nseg_00000.ts?token=T\n"
       "#EXTINF:0.500000,\nseg_00001.ts?token=T\n#EXT-X-ENDLIST\n"},
      {"CR LF kept, token before the CR", "#EXTM3U\r\n#EXTINF:1,\r\nseg_00000.ts\r\n",
       "#EXTM3U\r\n#EXTINF:1,\r\nseg_00000.ts?token=T\r\n"},
      {"last line without line end", "#EXTINF:1,\nseg_00000.ts", "#EXTINF:1,\nseg_00000.ts?token=T"},
      {"blank lines untouched", "#EXTM3U\n\n\nseg_00000.ts\n", "#EXTM3U\n\n\nseg_00000.ts?token=T\n"},
      {"a URI with a query gets &", "seg_00000.ts?v=2\n", "seg_00000.ts?v=2&token=T\n"},
      {"lone CR line is blank", "\r\n", "\r\n"},
      {"empty playlist", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withSegmentQuery(c.in, "token=T"), c.out) << c.name;
}

TEST(HlsPlaylist, QueryEscapeKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(handler::queryEscape("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(handler::queryEscape("/media/a b&c=d+é.srt"), "%2Fmedia%2Fa%20b%26c%3Dd%2B%C3%A9.srt");
  EXPECT_EQ(handler::tokenQuery("x.y+z"), "token=x.y%2Bz");
}

}  // namespace
}  // namespace corvanta::service
