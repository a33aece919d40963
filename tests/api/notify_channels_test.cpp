// The notification channel routes: envelope answers, encrypted settings, the update rules, and
// each provider's delivery as a recording receiver sees it.
#include <nlohmann/json.hpp>

#include "api/notify_fixture.h"
#include "service/notify_svc.h"
#include "support/server_process.h"

namespace corvanta::apitest {
namespace {

// Exercises the notification channel routes from creation to deletion, then the delivery of each
// provider type. Tests create a channel, trigger its test route and compare either the answer or
// the request that the receiver recorded. Stored settings are encrypted, so a delivery with the
// right token in it is the proof that they can still be read back. Secrets in the fixtures contain
// the word "SECRET", which lets a single text search reveal a leak in a response, a stored value
// or the log.
const Json kTelegram = {{"name", "tg"},
                        {"type", "telegram"},
                        {"config", {{"bot_token", "123:SECRET-TOKEN"}, {"chat_id", "42"}}}};

TEST_F(NotifyApiTest, ChannelLifecycleKeepsSettingsEncryptedAndFollowsTheUpdateRules) {
  auto created = callJSON("POST", "/api/notify-channels", kTelegram, admin_);
  ASSERT_EQ(created.status, 200) << created.body;
  Json ch = created.json()["data"];
  EXPECT_EQ(ch["enabled"], false);
  // Events is a string holding JSON: leaving the field out on creation gives "null", while an
  // empty array sent later gives "[]".
  EXPECT_EQ(ch["events"], "null");
  EXPECT_FALSE(ch.contains("config"));
  const std::string id = ch["id"];
  // The service is asked directly because the routes do not return the configuration; this shows
  // the form in which it is kept.
  auto stored = svc_->Notify.Get(Context::background(), id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE((*stored)->Config.starts_with("enc:v1:"));
  EXPECT_EQ((*stored)->Config.find("SECRET-TOKEN"), std::string::npos);

  // Only the name: the settings stay and still deliver.
  auto renamed = callJSON("PUT", "/api/notify-channels/" + id, {{"name", "renamed"}, {"events", Json::array()}}, admin_);
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.json()["data"]["name"], "renamed");
  EXPECT_EQ(renamed.json()["data"]["events"], "[]");
  ASSERT_EQ(test(id).status, 200);
  // The original token in the path shows that the rename neither dropped the encrypted settings
  // nor encrypted them a second time.
  EXPECT_EQ(receiver_.requests().back().path, "/tg/bot123:SECRET-TOKEN/sendMessage");

  // A partial configuration replaces the whole and must pass validation.
  auto partial = callJSON("PUT", "/api/notify-channels/" + id, {{"config", {{"bot_token", "t2"}}}}, admin_);
  // Merging would have kept the old chat_id and passed; the refusal shows that the new object is
  // validated on its own.
  EXPECT_EQ(partial.status, 400);
  EXPECT_EQ(partial.json()["code"], 40001);
  EXPECT_EQ(partial.json()["message"], "配置验证失败: telegram: chat_id is required");
  auto events = callJSON("PUT", "/api/notify-channels/" + id, {{"enabled", true}}, admin_);
  // A field left out of an update keeps its value, so events stays "[]" and does not fall back to
  // the "null" of creation.
  EXPECT_EQ(events.json()["data"]["events"], "[]");
  EXPECT_EQ(events.json()["data"]["enabled"], true);

  auto list = call("GET", "/api/notify-channels", "", admin_);
  ASSERT_EQ(list.json()["data"].size(), 1u);
  EXPECT_EQ(list.body.find("SECRET"), std::string::npos);

  auto deleted = call("DELETE", "/api/notify-channels/" + id, "", admin_);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.json()["message"], "已删除");
  for (auto method : {"GET", "DELETE", "PUT"}) {
    // PUT sends an empty object so that its body is valid JSON and the answer depends on the
    // missing channel.
    auto gone = call(method, "/api/notify-channels/" + id, method == std::string("PUT") ? "{}" : "", admin_);
    EXPECT_EQ(gone.status, 404) << method;
    EXPECT_EQ(gone.json()["message"], "通知渠道不存在");
  }
  auto missing = test(id);
  // The test route reports a missing channel as a failed delivery, 400 with code 50201, where the
  // other routes answer 404.
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json()["code"], 50201);
  EXPECT_EQ(missing.json()["message"], "测试通知发送失败: notification channel not found");
}

TEST_F(NotifyApiTest, CreateRefusesBadBodiesWithTheBinderOrValidatorMessage) {
  // The first three bodies are stopped while binding: an unknown type, no config, and a number
  // where a string is needed. The last one binds, since an empty object counts as present, and is
  // stopped by the provider's own validation.
  struct Case {
    Json body;
    std::string message;
  } cases[] = {
      {{{"name", "x"}, {"type", "sms"}, {"config", Json::object()}},
       "Key: 'createNotifyChannelReq.Type' Error:Field validation for 'Type' failed on the 'oneof' tag"},
      {{{"name", "x"}, {"type", "bark"}},
       "Key: 'createNotifyChannelReq.Config' Error:Field validation for 'Config' failed on the 'required' tag"},
      {{{"name", "x"}, {"type", "bark"}, {"config", {{"device_key", 1}}}},
       "cannot unmarshal object into createNotifyChannelReq.config of type object of strings"},
      {{{"name", "x"}, {"type", "bark"}, {"config", Json::object()}}, "配置验证失败: bark: device_key is required"},
  };
  for (const auto& c : cases) {
    auto a = callJSON("POST", "/api/notify-channels", c.body, admin_);
    EXPECT_EQ(a.status, 400) << c.body.dump();
    EXPECT_EQ(a.json()["code"], 40001);
    EXPECT_EQ(a.json()["message"], c.message);
  }
  // None of the refused bodies may leave a row behind, including the one that got past binding.
  EXPECT_EQ(count("notify_channels"), 0);
}

TEST_F(NotifyApiTest, CatalogueAndGuards) {
  std::string user = tokenFor(makeUser("viewer"));
  auto types = call("GET", "/api/notify-channels/types", "", user);
  ASSERT_EQ(types.status, 200);
  // The index pins the order of the catalogue as well as the entry, so inserting a type before
  // this one breaks the test.
  EXPECT_EQ(types.json()["data"][1], (Json{{"type", "wechat"}, {"name", "Server酱"}, {"description", "通过 Server酱 推送到微信"}}));
  EXPECT_EQ(types.json()["data"].size(), 5u);
  // The same user who may read the catalogue may not create a channel; the body is valid, so the
  // 403 comes from the permission alone.
  EXPECT_EQ(callJSON("POST", "/api/notify-channels", kTelegram, user).status, 403);
}

// One provider case: name serves as both channel name and type, method and path are compared for
// each case, and check looks at whatever is particular to that provider.
struct Delivery {
  const char* name;
  Json config;
  std::string method, path;
  std::function<void(const testing::RecordedRequest&)> check;
};

TEST_F(NotifyApiTest, EachProviderDeliversTheTestEventAsItsServiceExpects) {
  // These must equal the text that the test route sends, since the checks below compare whole
  // messages.
  const std::string title = "Corvanta 测试通知", message = "这是一条测试通知，如果您看到此消息，说明通知渠道配置正确。";
  auto bodyOf = [](const testing::RecordedRequest& r) { return Json::parse(r.body); };
  Delivery cases[] = {
      {"telegram", {{"bot_token", "T"}, {"chat_id", "7"}}, "POST", "/tg/botT/sendMessage",
       [&](const auto& r) {
         // Channels send Telegram a JSON body, unlike the settings-based notifier, which sends a
         // form.
         EXPECT_EQ(r.header("Content-Type"), "application/json");
         EXPECT_EQ(bodyOf(r), (Json{{"chat_id", "7"}, {"parse_mode", "HTML"}, {"text", "<b>" + title + "</b>\n\n" + message}}));
       }},
      {"telegram", {{"bot_token", "T"}, {"chat_id", "7"}, {"parse_mode", "MarkdownV2"}}, "POST", "/tg/botT/sendMessage",
       [&](const auto& r) { EXPECT_EQ(bodyOf(r)["text"], "**" + title + "**\n\n" + message); }},
      {"wechat", {{"sendkey", "SCT1"}}, "POST", "/sc/SCT1.send",
       [&](const auto& r) { EXPECT_EQ(bodyOf(r), (Json{{"desp", message}, {"title", title}})); }},
      {"bark", {{"device_key", "DEV"}}, "POST", "/bark/DEV",
       [&](const auto& r) { EXPECT_EQ(bodyOf(r), (Json{{"body", message}, {"group", "Corvanta"}, {"title", title}})); }},
      {"bark", {{"device_key", "DEV"}, {"server_url", receiver_.baseUrl() + "/own/"}}, "POST", "/own/DEV",
       [](const auto&) {}},
      {"webhook", {{"url", receiver_.baseUrl() + "/hook?x=1"}}, "POST", "/hook",
       [&](const auto& r) {
         // The query string belongs to target and not to path, so this is where its survival is
         // checked.
         EXPECT_EQ(r.target, "/hook?x=1");
         EXPECT_EQ(bodyOf(r).dump(),
                   Json({{"type", "test"}, {"title", title}, {"message", message}, {"data", Json::object()}}).dump());
       }},
      {"webhook",
       {{"url", receiver_.baseUrl() + "/hook"},
        {"method", "put"},
        {"body_template", "{{type}}|{{title}}|{{message}}|{{title}}"},
        {"headers_json", R"({"x-api-key": "abc", "content-type": "text/plain"})"}},
       "PUT", "/hook",
       [&](const auto& r) {
         // The template repeats {{title}} to show that each occurrence is replaced, and the result
         // is sent as it is, without being wrapped in JSON.
         EXPECT_EQ(r.body, "test|" + title + "|" + message + "|" + title);
         EXPECT_EQ(r.header("X-Api-Key"), "abc");
         EXPECT_EQ(r.header("Content-Type"), "text/plain");
         // The custom "content-type" must replace the default whatever its case; adding it would
         // leave two headers. The configured method "put" is likewise sent in upper case.
         EXPECT_EQ(r.headers.count("Content-Type"), 1u);
       }},
  };
  for (const auto& c : cases) {
    // The receiver is shared by the cases, so it is emptied first; otherwise the count of one
    // below would include earlier deliveries.
    receiver_.clearRequests();
    std::string id = createChannel({{"name", c.name}, {"type", c.name}, {"config", c.config}});
    ASSERT_FALSE(id.empty()) << c.name;
    auto a = test(id);
    EXPECT_EQ(a.status, 200) << c.name << " " << a.body;
    EXPECT_EQ(a.json()["message"], "测试通知已发送");
    auto got = receiver_.requests();
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].method, c.method) << c.name;
    EXPECT_EQ(got[0].path, c.path) << c.name;
    c.check(got[0]);
  }
}

TEST_F(NotifyApiTest, RefusalsAndOutagesAnswer50201WithoutSecrets) {
  std::string tg = createChannel(kTelegram);
  std::string sc = createChannel({{"name", "sc"}, {"type", "wechat"}, {"config", {{"sendkey", "SCT-SECRET"}}}});
  std::string hook = createChannel({{"name", "h"}, {"type", "webhook"}, {"config", {{"url", receiver_.baseUrl() + "/h"}}}});

  // The /sc/ branch answers 200 with an error code in the body, so that provider must judge
  // success by the body and not by the status. Telegram and the webhook get a plain 500, whose
  // text has to appear in the message.
  receiver_.setResponder([](http::Ctx& c) {
    if (c.path().starts_with("/sc/")) return c.data(200, "application/json", R"({"code":40001,"message":"bad key"})");
    c.data(500, "text/plain", "boom");
  });
  struct Case {
    std::string id, message;
  } cases[] = {
      {tg, "测试通知发送失败: telegram api error 500: boom"},
      {sc, "测试通知发送失败: wechat server酱 error: bad key"},
      {hook, "测试通知发送失败: webhook error 500: boom"},
  };
  for (const auto& c : cases) {
    auto a = test(c.id);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json()["code"], 50201);
    EXPECT_EQ(a.json()["message"], c.message);
  }

  // A service that is not there: the error names the host, never the token in the path.
  cfg_.Endpoints.TelegramAPI = "http://127.0.0.1:" + std::to_string(testing::freePort());
  // The channel survives the rebuild and keeps its id; its endpoint is now a port without a
  // listener.
  rebuild();
  auto down = test(tg);
  EXPECT_EQ(down.status, 400);
  EXPECT_EQ(down.body.find("SECRET"), std::string::npos) << down.body;
  // Checking that the host is present keeps the test from passing on an error stripped of all
  // detail.
  EXPECT_NE(down.body.find("127.0.0.1"), std::string::npos) << down.body;
  EXPECT_EQ(log_->text().find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace corvanta::apitest
