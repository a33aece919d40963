// The casting routes in-process: request validation, the can_cast flag, refused targets (400
// before any connection), and a search that cannot be sent (200 with no devices). The search
// target is an address that cannot be sent to, so these tests never send a datagram.
#include "api/api_fixture.h"
#include "service/permission_svc.h"
#include "support/fake_http_service.h"

namespace corvanta::apitest {
namespace {

class DlnaRoutes : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    cfg_.Endpoints.SSDP = "no-such-address:1900";
    rebuild();
    caster_ = tokenFor(makeUser("caster"));
  }
  std::string caster_;
};

TEST_F(DlnaRoutes, ValidationAndRefusedTargets) {
  corvanta::testing::FakeHttpService loopbackService;
  struct Case {
    std::string body;
    int status;
    std::string error;  // empty: any validation text
  } cases[] = {
      {"", 400, "EOF"},
      {R"({"media_url":"http://m/a"})", 400, ""},
      {R"({"control_url":"http://192.168.1.5/ctl"})", 400, ""},
      {R"({"control_url":1,"media_url":"http://m/a"})", 400, ""},
      {R"({"control_url":")" + loopbackService.baseUrl() + R"(/ctl","media_url":"http://m/a"})", 400,
       "unknown renderer"},
      {R"({"control_url":"http://203.0.113.9/ctl","media_url":"http://m/a"})", 400, "unknown renderer"},
  };
  for (const auto& c : cases) {
    auto a = call("POST", "/api/dlna/cast", c.body, caster_);
    EXPECT_EQ(a.status, c.status) << c.body;
    ASSERT_TRUE(a.json().contains("error")) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(a.json()["error"], c.error) << c.body;
    }
  }
  EXPECT_TRUE(loopbackService.requests().empty());
}

TEST_F(DlnaRoutes, UnsendableSearchGivesNoDevices) {
  auto a = call("GET", "/api/dlna/devices?force=true", "", caster_);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"devices":[]})");
  EXPECT_TRUE(log_->has("ssdp discover failed"));
}

TEST_F(DlnaRoutes, CanCastFlagGuardsBothRoutes) {
  auto barred = makeUser("barred");
  ASSERT_TRUE(svc_->Permission.Update(Context::background(), barred.ID, {{"can_cast", false}}));
  for (auto [method, path] : {std::pair{"GET", "/api/dlna/devices"}, {"POST", "/api/dlna/cast"}}) {
    auto a = call(method, path, R"({"control_url":"http://10.0.0.1/c","media_url":"http://m/a"})", tokenFor(barred));
    EXPECT_EQ(a.status, 403) << path;
    EXPECT_EQ(a.body, R"({"code":40301,"message":"forbidden"})") << path;
  }
  EXPECT_FALSE(log_->has("ssdp discover failed"));
}

}  // namespace
}  // namespace corvanta::apitest
