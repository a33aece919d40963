// The provider configuration page under /api/api-config: the envelope answers, the nine known
// providers, the upsert rules over the shared table, the configuration-file fallback, and the
// key tests against a recording stand-in for TMDb and the OpenAI-style model lists. No key
// ever reaches an answer or a log line.
#include "api/api_fixture.h"
#include "service/api_config_svc.h"
#include "support/fake_http_service.h"

namespace corvanta::apitest {
namespace {

using corvanta::testing::FakeHttpService;

// Sends requests as an administrator. Helpers for saving, testing and reading a provider keep the
// tests to the provider's id and the expected outcome.
class ApiConfigPage : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    token_ = tokenFor(makeUser("root", "admin"));
  }
  Answer post(const std::string& provider, const Json& body) {
    return callJSON("POST", "/api/api-config/" + provider, body, token_);
  }
  // Returns the whole envelope. A failed key test still answers 200, with the outcome in
  // data.result. The status check is an EXPECT because a fatal ASSERT cannot be used in a function
  // that returns a value.
  Json test(const std::string& provider) {
    auto a = call("POST", "/api/api-config/" + provider + "/test", "", token_);
    EXPECT_EQ(a.status, 200);
    return a.json();
  }
  // Returns just the data part, without checking the status, so a missing row shows up as null.
  Json record(const std::string& provider) {
    return call("GET", "/api/api-config/" + provider, "", token_).json()["data"];
  }
  std::string token_;
};

TEST_F(ApiConfigPage, ProvidersAndEnvelopeErrors) {
  auto list = call("GET", "/api/api-config/providers/list", "", token_);
  ASSERT_EQ(list.status, 200);
  Json p = list.json();
  EXPECT_EQ(p["code"], 0);
  EXPECT_EQ(p["message"], "ok");
  ASSERT_EQ(p["data"].size(), 9u);
  // Compared as text, so the order of the fields is checked as well as their values.
  EXPECT_EQ(json::dump(p["data"][6]),
            R"({"id":"deepseek","name":"DeepSeek","description":"DeepSeek 大模型","has_api_key":true,"has_base_url":true})");

  auto empty = call("GET", "/api/api-config", "", token_);
  // With no rows, data is an empty array, not null.
  EXPECT_EQ(empty.body, R"({"code":0,"message":"ok","data":[]})");

  auto missing = call("GET", "/api/api-config/tmdb", "", token_);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"code":40401,"message":"api config not found","data":null})");
  // Provider ids are case-sensitive: "TMDB" is refused although "tmdb" is known.
  auto upper = post("TMDB", Json::parse(R"({"api_key":"k"})"));
  EXPECT_EQ(upper.status, 400);
  EXPECT_EQ(upper.body, R"({"code":40001,"message":"invalid provider","data":null})");
  // Covers no body, JSON that is cut off, and a field of the wrong type; all three get the same
  // message.
  for (const char* body : {"", "{", R"({"enabled":"yes"})"}) {
    auto bad = call("POST", "/api/api-config/tmdb", body, token_);
    EXPECT_EQ(bad.status, 400) << body;
    EXPECT_EQ(bad.json()["message"], "invalid request") << body;
  }
  // None of the refused requests may leave a row behind.
  EXPECT_EQ(count("api_configs"), 0);
}

TEST_F(ApiConfigPage, UpsertKeepsWhatIsNotGiven) {
  auto first = post("deepseek", Json::parse(R"({"api_key":"ds-secret-key","base_url":"http://ds.test","enabled":false})"));
  ASSERT_EQ(first.status, 200) << first.body;
  Json rec = first.json()["data"];
  EXPECT_EQ(rec["description"], "DeepSeek 大模型");
  EXPECT_EQ(rec["enabled"], true) << "a new row is enabled whatever the body says";
  EXPECT_EQ(rec["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(first.body.find("ds-secret-key"), std::string::npos);
  EXPECT_EQ(first.body.find("api_key"), std::string::npos);

  // A new row starts enabled whatever the request says, so the test switches it off in the table
  // to begin the next update from a disabled row.
  ASSERT_TRUE(db_->exec(Context::background(), "UPDATE api_configs SET enabled = 0 WHERE provider = 'deepseek'"));
  // The empty api_key and the absent base_url must both leave the stored values alone, while extra
  // is given and so replaces the old one.
  ASSERT_EQ(post("deepseek", Json::parse(R"({"api_key":"","enabled":false,"extra":"e"})")).status, 200);
  // Read through the service because the route's answers leave out the key.
  auto kept = svc_->ApiConfig.GetByProvider(Context::background(), "deepseek");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->APIKey, "ds-secret-key");
  EXPECT_FALSE(kept->Enabled);
  EXPECT_EQ(kept->BaseURL, "http://ds.test");
  EXPECT_EQ(kept->Extra, "e");
  ASSERT_EQ(post("deepseek", Json::parse(R"({"enabled":true})")).status, 200);
  EXPECT_EQ(record("deepseek")["enabled"], true);

  auto del = call("DELETE", "/api/api-config/deepseek", "", token_);
  EXPECT_EQ(del.body, R"({"code":0,"message":"ok","data":null})");
  EXPECT_EQ(count("api_configs"), 0);
  // Deleting a provider that has no row succeeds too.
  EXPECT_EQ(call("DELETE", "/api/api-config/deepseek", "", token_).status, 200);
}

TEST_F(ApiConfigPage, EffectiveConfigFallsBackToTheConfigurationFile) {
  cfg_.Secrets.TMDbAPIKey = "file-tmdb-key";
  rebuild();
  auto eff = call("GET", "/api/api-config/tmdb/effective", "", token_);
  ASSERT_EQ(eff.status, 200);
  // The fallback record is built from the configuration and not from a row, hence the empty id and
  // the zero date. The file's key is not part of the answer.
  EXPECT_EQ(eff.json()["data"], Json::parse(R"({"id":"","provider":"tmdb","enabled":true,"updated_at":"0001-01-01T00:00:00Z"})"));
  // The fallback is not saved: the plain route still finds no row.
  EXPECT_EQ(call("GET", "/api/api-config/tmdb", "", token_).status, 404);
  // Bangumi has neither a row nor a key in this configuration, so there is nothing to fall back
  // to.
  EXPECT_EQ(call("GET", "/api/api-config/bangumi/effective", "", token_).status, 404);

  // A stored row wins, even with an empty key.
  ASSERT_EQ(post("tmdb", Json::parse(R"({"base_url":"http://own"})")).status, 200);
  EXPECT_EQ(call("GET", "/api/api-config/tmdb/effective", "", token_).json()["data"]["base_url"], "http://own");
}

TEST_F(ApiConfigPage, TMDbKeyTest) {
  FakeHttpService tmdb, proxy;
  int status = 200;
  // Captures status by reference, so the loop below can change the answer between requests.
  tmdb.setResponder([&](http::Ctx& c) { c.noBody(status); });
  cfg_.Endpoints.TMDbAPI = tmdb.baseUrl() + "/3";
  rebuild();
  // The space and ampersand in the key test the query escaping, which must give tm+db%26key. The
  // base_url must be ignored: the TMDb test goes to the configured endpoint.
  ASSERT_EQ(post("tmdb", Json::parse(R"({"api_key":"tm db&key","base_url":"http://not-asked"})")).status, 200);

  for (auto [answer, result] : {std::pair{200, "success"}, {401, "invalid"}, {503, "error"}}) {
    status = answer;
    EXPECT_EQ(test("tmdb")["data"], Json::parse(std::string(R"({"result":")") + result + R"("})")) << answer;
    // The outcome is also saved on the row, so the page can show it without testing again.
    EXPECT_EQ(record("tmdb")["test_result"], result);
  }
  EXPECT_TRUE(record("tmdb").contains("last_tested_at"));
  auto asked = tmdb.requests();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].target, "/3/configuration?api_key=tm+db%26key");
  EXPECT_TRUE(log_->text().find("TMDb API returned status 503") != std::string::npos);

  // A transport failure goes to the proxy when one is set, and only then.
  cfg_.Endpoints.TMDbAPI = "http://127.0.0.1:1/3";
  rebuild();
  // Nothing is expected to listen on port 1, so the connection itself fails. With no proxy set,
  // that is the final result.
  EXPECT_EQ(test("tmdb")["data"]["result"], "error");
  cfg_.Secrets.TMDbAPIProxy = proxy.baseUrl() + "/p";
  rebuild();
  EXPECT_EQ(test("tmdb")["data"]["result"], "success");
  // One request in total: the earlier failure without a proxy did not reach it, and the retry did.
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "/p/configuration?api_key=tm+db%26key");
  // Both the raw and the escaped key are searched for, since a logged URL would contain the
  // escaped form. The failure line therefore ends before the query string.
  EXPECT_EQ(log_->text().find("tm db&key"), std::string::npos);
  EXPECT_EQ(log_->text().find("tm+db%26key"), std::string::npos);
  EXPECT_NE(log_->text().find("TMDb connection failed: GET http://127.0.0.1:1/3/configuration"), std::string::npos);
}

TEST_F(ApiConfigPage, ModelListKeyTests) {
  FakeHttpService models([](http::Ctx& c) {
    // The header decides the answer: the good key gets 200, no key 500, and another key 401, so a
    // test that forgot to send its key would not pass as "invalid".
    c.noBody(c.header("Authorization") == "Bearer good-key" ? 200 : c.header("Authorization").empty() ? 500 : 401);
  });
  cfg_.Endpoints.OpenAIAPI = models.baseUrl() + "/openai/v1";
  cfg_.Endpoints.DeepSeekAPI = models.baseUrl() + "/deepseek";
  cfg_.Endpoints.SiliconFlowAPI = models.baseUrl() + "/sf/v1";
  rebuild();
  ASSERT_EQ(post("openai", Json::parse(R"({"api_key":"good-key"})")).status, 200);
  ASSERT_EQ(post("deepseek", Json::parse(R"({"api_key":"bad-key"})")).status, 200);
  // This row has its own base_url, which must win over the configured endpoint; the path
  // /own/v1/models below proves it.
  ASSERT_EQ(post("siliconflow", Json::parse(R"({"api_key":"good-key","base_url":")" + models.baseUrl() + R"(/own/v1"})")).status, 200);
  ASSERT_EQ(post("bangumi", Json::parse(R"({"api_key":"b"})")).status, 200);
  ASSERT_TRUE(svc_->ApiConfig.Upsert(Context::background(), "thetvdb", "", "", "", true));

  EXPECT_EQ(test("openai")["data"]["result"], "success");
  EXPECT_EQ(test("deepseek")["data"]["result"], "invalid");
  EXPECT_EQ(test("siliconflow")["data"]["result"], "success");
  // A stored provider without a key test gives "unknown", which is saved like other results; a
  // provider without a row gives "error".
  EXPECT_EQ(test("bangumi")["data"]["result"], "unknown");
  EXPECT_EQ(record("bangumi")["test_result"], "unknown");
  EXPECT_EQ(test("fanart")["data"]["result"], "error") << "no row";
  // The five rows are openai, deepseek, siliconflow, bangumi and thetvdb; testing fanart must not
  // add a sixth.
  EXPECT_EQ(count("api_configs"), 5) << "a test stores no row";

  std::vector<std::string> paths;
  for (const auto& r : models.requests()) paths.push_back(r.target);
  // Three requests for five tests: bangumi and fanart are settled without contacting the service.
  EXPECT_EQ(paths, (std::vector<std::string>{"/openai/v1/models", "/deepseek/models", "/own/v1/models"}));
  EXPECT_NE(log_->text().find("no test implemented for provider: bangumi"), std::string::npos);
  EXPECT_NE(log_->text().find("invalid API key"), std::string::npos);
  EXPECT_EQ(log_->text().find("bad-key"), std::string::npos);
  EXPECT_EQ(log_->text().find("good-key"), std::string::npos);
}

TEST_F(ApiConfigPage, EmptyKeyIsAnErrorWithoutARequest) {
  FakeHttpService models;
  cfg_.Endpoints.OpenAIAPI = models.baseUrl();
  rebuild();
  // The body has no api_key, so the new row is stored with an empty one.
  ASSERT_EQ(post("openai", Json::parse(R"({"base_url":""})")).status, 200);
  EXPECT_EQ(test("openai")["data"]["result"], "error");
  // The missing key is noticed before a request is made, so the service sees nothing.
  EXPECT_TRUE(models.requests().empty());
  EXPECT_NE(log_->text().find("API key is required"), std::string::npos);
}

}  // namespace
}  // namespace corvanta::apitest
