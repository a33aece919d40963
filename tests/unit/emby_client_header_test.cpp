// The authorization header of Emby client applications: both scheme words, quoted and bare
// values, names in any case, other schemes refused.
#include <gtest/gtest.h>

#include "service/emby_client_header.h"

namespace corvanta::service {
namespace {

TEST(EmbyClientHeader, Parses) {
  // A field the header does not carry is expected as an empty string, not as a failed parse; the
  // scheme word alone therefore still parses.
  struct Case {
    const char* value;
    bool parsed;
    const char *client, *device, *deviceId, *version, *token;
  } cases[] = {
      {R"(MediaBrowser Client="Emby Web", Device="Fire, fox", DeviceId="d1", Version="4.8", Token="t1")", true,
       "Emby Web", "Fire, fox", "d1", "4.8", "t1"},
      {R"(Emby client="A",deviceid="d2",TOKEN="t2")", true, "A", "", "d2", "", "t2"},
      {R"(mediabrowser Token=bare, Client=B)", true, "B", "", "", "", "bare"},
      {R"(MediaBrowser Unknown="x", Token="t3)", true, "", "", "", "", "t3"},
      {"MediaBrowser", true, "", "", "", "", ""},
      {"Bearer abc", false, "", "", "", "", ""},
      {"", false, "", "", "", "", ""},
  };
  // The first row keeps the comma inside the quoted device name, so splitting at commas must
  // respect quotes. In the fourth row the unknown name is ignored and the token with no closing
  // quote runs to the end of the text.
  for (const auto& c : cases) {
    auto h = parseEmbyClientHeader(c.value);
    ASSERT_EQ(h.has_value(), c.parsed) << c.value;
    // A refused header holds no value, so its fields must not be read.
    if (!h) continue;
    EXPECT_EQ(h->Client, c.client) << c.value;
    EXPECT_EQ(h->Device, c.device) << c.value;
    EXPECT_EQ(h->DeviceId, c.deviceId) << c.value;
    EXPECT_EQ(h->Version, c.version) << c.value;
    EXPECT_EQ(h->Token, c.token) << c.value;
  }
}

}  // namespace
}  // namespace corvanta::service
