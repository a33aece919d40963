// The text rules of the notification deliveries: Telegram's message, the webhook's header list,
// the e-mail message and its address checks, and each provider's settings validation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "platform/crypto/base64.h"
#include "platform/log/logger.h"
#include "repository_fixture.h"
#include "service/notify_email.h"
#include "service/notify_svc.h"
#include "service/notify_webhook.h"

namespace corvanta::service {
namespace {

// Values in Data are inserted as they are, so "v<" stays raw while its key becomes "k&lt;". With
// no data the text ends after the message, without the blank line that introduces the list.
TEST(NotifyText, TelegramMessageEscapesTitleMessageAndDataKeysOnly) {
  NotifyEvent e{"test", "a<b & c>", "1 < 2", {}};
  EXPECT_EQ(formatTelegramMessage(e), "<b>a&lt;b &amp; c&gt;</b>\n\n1 &lt; 2");
  e.Data = {{"k<", json::Json("v<")}, {"n", json::Json(3)}};
  EXPECT_EQ(formatTelegramMessage(e), "<b>a&lt;b &amp; c&gt;</b>\n\n1 &lt; 2\n\n• <b>k&lt;</b>: v<\n• <b>n</b>: 3\n");
}

// The text is cut at commas and then at the first colon, not parsed as JSON, so "d:e" survives but
// "2,3" shrinks to 2. Names are capitalised like X-Token, and entries without a value, with an
// empty name or with a space in the name are dropped. Escapes are not decoded: a written \r\n
// stays as harmless-looking backslashes and letters.
TEST(NotifyText, WebhookHeaderListIsAPlainSplit) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* text;
    Pairs want;
  } cases[] = {
      {"{", {}},
      {"", {}},
      {"[\"a\"]", {}},
      {R"({"x-token": "abc"})", {{"X-Token", "abc"}}},
      {R"(  {"a":"1", "b" : "2,3"}  )", {{"A", "1"}, {"B", "2"}}},  // the value is cut at the comma
      {R"({"novalue", "":"x", "c":"d:e"})", {{"C", "d:e"}}},
      {"{\"bad name\":\"x\", \"ok\":\"a\\r\\nInjected: 1\"}", {{"Ok", "a\\r\\nInjected: 1"}}},
      {"{\"x\":\"line\r\nbreak\"}", {}},  // a raw line break never reaches a header
  };
  for (const auto& c : cases) EXPECT_EQ(parseHeadersJSON(c.text), c.want) << c.text;
}

TEST(NotifyText, EmailMessageHasFixedHeadersAndABase64Body) {
  auto to = emailRecipients("admin@corvanta.test, ops@corvanta.test");
  ASSERT_TRUE(to);
  EXPECT_EQ(*to, (std::vector<std::string>{"admin@corvanta.test", "ops@corvanta.test"}));
  std::string body(100, 'x');
  // The carriage return and the line feed in the title each become one space, which is why the
  // expected subject has two spaces before Bcc and gains no extra header line.
  NotifyEvent e{"test", "Line\r\nBcc: evil@x", body, {}};
  std::string msg = buildEmailMessage("noreply@corvanta.test", *to, e);
  std::string head = msg.substr(0, msg.find("\r\n\r\n"));
  EXPECT_EQ(head,
            "From: \"Corvanta\" <noreply@corvanta.test>\r\n"
            "To: <admin@corvanta.test>, <ops@corvanta.test>\r\n"
            "Subject: [Corvanta] Line  Bcc: evil@x\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=\"utf-8\"\r\n"
            "Content-Transfer-Encoding: base64");
  // Skips the four characters of the blank line that separates the headers from the body.
  std::string encoded = msg.substr(head.size() + 4);
  std::string joined;
  // Every body line, including the last, must end in CRLF and hold at most 76 characters. The 100
  // bytes encode to 136 characters, so they need more than one line.
  for (size_t at = 0; at < encoded.size();) {
    size_t end = encoded.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - at, 76u);
    joined += encoded.substr(at, end - at);
    at = end + 2;
  }
  EXPECT_EQ(crypto::base64Decode(joined).value(), body);
}

TEST(NotifyText, AddressesThatCouldAddHeadersOrRecipientsAreRefused) {
  // Line breaks could start a new header and angle brackets could close the address early, so
  // either one refuses the address, as does an empty text.
  for (const char* bad : {"a@x\r\nBcc: b@y", "a@x>", "<a@x", "a@x\nb", ""}) {
    auto st = checkEmailAddress(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().message(), std::string("email: invalid address: ") + bad);
  }
  // One bad address refuses the whole list instead of being skipped.
  EXPECT_FALSE(emailRecipients("a@x, b@y>"));
}

using NotifyValidation = testing::RepositoryTest;

// Required fields are checked in a fixed order and only the first missing one is named, so each
// email case adds one more field to reach the next message. The port's format is checked only once
// every required field is present, as the x25 case shows.
TEST_F(NotifyValidation, ProviderSettingsAreValidatedInOrder) {
  config::Config cfg;
  NotifyService svc(*log::nop(), *repos, nullptr, cfg.Endpoints);
  struct Case {
    const char* type;
    NotifyConfig config;
    const char* want;  // "" for valid
  } cases[] = {
      {"telegram", {}, "telegram: bot_token is required"},
      {"telegram", {{"bot_token", "t"}}, "telegram: chat_id is required"},
      {"telegram", {{"bot_token", "t"}, {"chat_id", "1"}}, ""},
      {"wechat", {}, "wechat: sendkey is required"},
      {"bark", {{"server_url", "http://x"}}, "bark: device_key is required"},
      {"webhook", {{"method", "PUT"}}, "webhook: url is required"},
      {"email", {{"smtp_port", "25"}}, "email: smtp_host is required"},
      {"email", {{"smtp_host", "h"}}, "email: smtp_port is required"},
      {"email", {{"smtp_host", "h"}, {"smtp_port", "25"}}, "email: username is required"},
      {"email", {{"smtp_host", "h"}, {"smtp_port", "25"}, {"username", "u"}}, "email: from is required"},
      {"email", {{"smtp_host", "h"}, {"smtp_port", "25"}, {"username", "u"}, {"from", "f"}}, "email: to is required"},
      {"email",
       {{"smtp_host", "h"}, {"smtp_port", "x25"}, {"username", "u"}, {"from", "f"}, {"to", "t"}},
       "email: invalid smtp_port"},
      {"email", {{"smtp_host", "h"}, {"smtp_port", "25"}, {"username", "u"}, {"from", "f"}, {"to", "t"}}, ""},
      {"sms", {}, "unknown notification type"},
  };
  for (const auto& c : cases) {
    auto st = svc.ValidateChannelConfig(c.type, c.config);
    if (*c.want == 0) {
      // The message after the check is evaluated only when it fails, so error() is not called on a
      // valid result.
      EXPECT_TRUE(st) << c.type << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.type << " " << c.want;
      EXPECT_EQ(st.error().message(), c.want);
    }
  }
  // Besides the text, callers can recognise this error by its identity.
  EXPECT_TRUE(is(svc.ValidateChannelConfig("sms", {}).error(), ErrUnknownNotifyType));
}

}  // namespace
}  // namespace corvanta::service
