#pragma once
// Notification tests: an administrator, and one recording receiver standing in for Telegram,
// Server酱, Bark and webhook targets (each under its own path prefix).
#include "api/api_fixture.h"
#include "support/fake_http_service.h"

namespace corvanta::apitest {

class NotifyApiTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    cfg_.Endpoints.TelegramAPI = receiver_.baseUrl() + "/tg";
    cfg_.Endpoints.ServerChanAPI = receiver_.baseUrl() + "/sc";
    cfg_.Endpoints.BarkAPI = receiver_.baseUrl() + "/bark";
    rebuild();
    admin_ = tokenFor(makeUser("root", "admin"));
  }

  // POST /api/notify-channels; the new channel's id ("" when refused).
  std::string createChannel(const Json& body) {
    auto a = callJSON("POST", "/api/notify-channels", body, admin_);
    return a.status == 200 ? a.json()["data"]["id"].get<std::string>() : "";
  }
  Answer test(const std::string& id) { return call("POST", "/api/notify-channels/" + id + "/test", "", admin_); }

  testing::FakeHttpService receiver_;
  std::string admin_;
};

}  // namespace corvanta::apitest
