// The settings listing's masking of credential values and the set of credential keys.
#include <gtest/gtest.h>

#include "service/settings_store.h"

namespace corvanta::service {
namespace {

TEST(SettingsMask, CredentialValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a", "***"},
      {"12345678", "***"},
      {"123456789", "1234...6789"},
      {"hunter2-long-password", "hunt...word"},
      // Characters, not bytes: a cut never splits one.
      {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"
       "12345",
       "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f...2345"},
      {"\xe2\x9c\x93\xe2\x9c\x93\xe2\x9c\x93\xe2\x9c\x93\xe2\x9c\x93", "***"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(maskSettingValue(in), out) << in;
}

TEST(SettingsMask, CredentialKeys) {
  for (const char* k :
       {"qbittorrent.password", "notify.telegram.bot_token", "notify.bark.key", "notify.wechat.sendkey"})
    EXPECT_TRUE(isCredentialSetting(k)) << k;
  for (const char* k : {"qbittorrent.url", "qbittorrent.username", "notify.telegram.chat_id", "notify.bark.server",
                        "notify.webhook.url", "subscription.x.seen", "QBITTORRENT.PASSWORD", "qbittorrent.password "})
    EXPECT_FALSE(isCredentialSetting(k)) << k;
}

}  // namespace
}  // namespace corvanta::service
