// The settings-based notifier's test route: every configured target in order, each request as
// its service expects, nothing sent when nothing is configured, and secrets kept out of logs.
#include <nlohmann/json.hpp>

#include "api/notify_fixture.h"
#include "support/server_process.h"

namespace corvanta::apitest {
namespace {

// Checks the notifier that reads its targets from the admin settings. A test stores settings
// through set(), triggers a message through send(), then inspects what the receiver recorded or
// what was logged. The route answers 200 whether nothing is configured, deliveries succeed or
// targets are unreachable, so the receiver and the log are the real evidence.
class NotifierTest : public NotifyApiTest {
 protected:
  // An ASSERT in a helper returns from the helper alone, so the test goes on after a failed set();
  // the key in the message shows which one it was.
  void set(const std::string& key, const std::string& value) {
    ASSERT_EQ(callJSON("PUT", "/api/admin/settings", {{"key", key}, {"value", value}}, admin_).status, 204) << key;
  }
  Answer send(const Json& body) { return callJSON("POST", "/api/admin/notify/test", body, admin_); }
};

TEST_F(NotifierTest, NothingConfiguredSendsNothing) {
  auto a = send({{"title", "t"}, {"body", "b"}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.json(), (Json{{"message", "notification dispatched"}}));
  EXPECT_TRUE(receiver_.requests().empty());
  auto bad = send({{"title", "t"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error"], "Key: 'notifyTestReq.Body' Error:Field validation for 'Body' failed on the 'required' tag");
}

TEST_F(NotifierTest, SendsToEveryConfiguredTargetInOrder) {
  set("notify.telegram.bot_token", " BOT-SECRET ");
  set("notify.telegram.chat_id", "99");
  set("notify.bark.server", receiver_.baseUrl() + "/own/");
  set("notify.bark.key", "BARK-SECRET");
  set("notify.wechat.sendkey", "SC-SECRET");
  set("notify.webhook.url", receiver_.baseUrl() + "/hook");
  // The characters are chosen to tell the encodings apart: "<" for HTML, a slash and a space for
  // form and path encoding.
  auto a = send({{"title", "a<b \"q\""}, {"body", "x/y z"}});
  ASSERT_EQ(a.status, 200);
  auto got = receiver_.requests();
  ASSERT_EQ(got.size(), 4u);

  EXPECT_EQ(got[0].method, "POST");
  // The token was stored with surrounding spaces, and they must be trimmed before it enters the
  // path.
  EXPECT_EQ(got[0].path, "/tg/botBOT-SECRET/sendMessage");
  EXPECT_EQ(got[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The title is HTML-escaped first and form-encoded second: "<" becomes "&lt;" and then
  // "%26lt%3B". Quotes are left alone by the first step, so they appear as plain "%22".
  EXPECT_EQ(got[0].body, "chat_id=99&parse_mode=HTML&text=%3Cb%3Ea%26lt%3Bb+%22q%22%3C%2Fb%3E%0A%0Ax%2Fy+z");

  EXPECT_EQ(got[1].method, "GET");
  // In a path a space is "%20" and a slash "%2F", so "x/y z" stays one segment. The server setting
  // ends in a slash, which must not be doubled.
  EXPECT_EQ(got[1].target, "/own/BARK-SECRET/a%3Cb%20%22q%22/x%2Fy%20z");

  EXPECT_EQ(got[2].path, "/sc/SC-SECRET.send");
  // No HTML step here: "<" goes straight to "%3C".
  EXPECT_EQ(got[2].body, "desp=x%2Fy+z&title=a%3Cb+%22q%22");

  EXPECT_EQ(got[3].path, "/hook");
  EXPECT_EQ(got[3].header("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(got[3].body).dump(), Json({{"title", "a<b \"q\""}, {"content", "x/y z"}, {"type", "test"}}).dump());
}

TEST_F(NotifierTest, UnreachableTargetsAreLoggedAtDebugWithoutTheirSecrets) {
  // A free port has no listener, so the connection fails without a wait for some remote host.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::freePort());
  cfg_.Endpoints.TelegramAPI = closed;
  rebuild();
  set("notify.telegram.bot_token", "BOT-SECRET");
  set("notify.telegram.chat_id", "1");
  set("notify.bark.server", closed);
  set("notify.bark.key", "BARK-SECRET");
  EXPECT_EQ(send({{"title", "t"}, {"body", "b"}}).status, 200);
  EXPECT_TRUE(log_->has("telegram notify failed"));
  EXPECT_TRUE(log_->has("bark notify failed"));
  // Both configured secrets contain "SECRET", so one search covers the Telegram and the Bark
  // error.
  EXPECT_EQ(log_->text().find("SECRET"), std::string::npos) << log_->text();
}

}  // namespace
}  // namespace corvanta::apitest
