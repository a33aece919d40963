// The admin API-key store under /api/admin/api-configs: the rows seeded at start (and never
// changed by a later start), masked keys, partial updates with "<clear>", key clearing that
// keeps the row, and the shared table as the provider configuration page sees it.
#include "api/api_fixture.h"
#include "service/api_config.h"
#include "service/api_config_svc.h"

namespace corvanta::apitest {
namespace {

// Gives each configured endpoint its own host name, so that a seeded base_url can be traced back
// to the setting it came from. Requests go out with the token of an administrator.
class ApiKeys : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    cfg_.Endpoints.TMDbAPI = "http://tmdb.test/3";
    cfg_.Endpoints.TheTVDBAPI = "http://tvdb.test/";
    cfg_.Endpoints.FanartAPI = "http://fanart.test";
    cfg_.Endpoints.OpenAIAPI = "http://openai.test/v1";
    cfg_.Endpoints.BangumiAPI = "http://bgm.test";
    // The base SetUp has already built the services with other addresses, so they are built again
    // before seeding.
    rebuild();
    ASSERT_TRUE(svc_->APIConfig.SeedDefaults(Context::background()));
    token_ = tokenFor(makeUser("root", "admin"));
  }
  Answer put(const std::string& provider, const std::string& body) {
    return call("PUT", "/api/admin/api-configs/" + provider, body, token_);
  }
  Json get(const std::string& provider) { return call("GET", "/api/admin/api-configs/" + provider, "", token_).json(); }
  std::string storedKey(const std::string& provider) {
    auto v = db_->queryValue(Context::background(), "SELECT api_key FROM api_configs WHERE provider = ?", {provider});
    return v && *v ? (*v)->asText() : "<none>";
  }
  std::string token_;
};

TEST_F(ApiKeys, SeedsSixRowsOnceAndNeverChangesThem) {
  auto list = call("GET", "/api/admin/api-configs", "", token_);
  ASSERT_EQ(list.status, 200);
  std::vector<std::string> providers, bases;
  const Json items = list.json()["items"];
  for (const auto& row : items) {
    providers.push_back(row["provider"]);
    // A provider without an address may lack the field altogether, as douban can, so the default
    // turns that into empty text for the comparison below.
    bases.push_back(row.value("base_url", ""));
    EXPECT_EQ(row["enabled"], true);
    EXPECT_EQ(row["has_key"], false);
    EXPECT_FALSE(row.contains("masked_key"));
  }
  EXPECT_EQ(providers, (std::vector<std::string>{"bangumi", "douban", "fanart", "openai", "thetvdb", "tmdb"}));
  EXPECT_EQ(bases, (std::vector<std::string>{"http://bgm.test", "", "http://fanart.test/v3", "http://openai.test/v1",
                                             "http://tvdb.test/v4", "http://tmdb.test/3"}));
  EXPECT_EQ(get("douban")["description"], "Douban cookie (zh metadata)");

  ASSERT_EQ(put("tmdb", R"({"base_url":"http://mine","enabled":false})").status, 200);
  // Seeding again stands for a later start: it must neither add a seventh row nor put back the
  // address and the enabled flag just edited.
  ASSERT_TRUE(svc_->APIConfig.SeedDefaults(Context::background()));
  EXPECT_EQ(count("api_configs"), 6);
  EXPECT_EQ(get("tmdb")["base_url"], "http://mine");
  EXPECT_EQ(get("tmdb")["enabled"], false);
}

TEST_F(ApiKeys, UpdatesApplyOnlyThePresentKeys) {
  const std::string key20 = "abcd0123456789xyzWXY";
  // Both the provider and the key carry stray spaces, and the provider is in upper case. The row
  // must still be "tmdb" and the key must be stored trimmed.
  auto set = put("  TMDB ", R"({"api_key":"  )" + key20 + R"(  "})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.json()["provider"], "tmdb");
  // The mask keeps the first four and last four of the 20 characters, "abcd" and "zWXY", with four
  // stars between them whatever the length of the hidden part.
  EXPECT_EQ(set.json()["masked_key"], "abcd****zWXY");
  EXPECT_EQ(set.json()["has_key"], true);
  // The full key must not appear anywhere in the answer, not just be absent from masked_key.
  EXPECT_EQ(set.body.find(key20), std::string::npos);
  EXPECT_EQ(storedKey("tmdb").rfind("enc:v1:", 0), 0u) << "stored encrypted";
  EXPECT_EQ(svc_->Crypto.Decrypt(storedKey("tmdb")), key20);

  // The steps run in order on one row, so each starts from what the previous ones left. A null
  // want means that the field must be missing from the answer. "{}" leaves the key alone, "short6"
  // is too short to show any of its characters, and the description keeps its trailing space
  // although keys are trimmed.
  struct Step {
    const char* body;
    const char* field;
    Json want;
  } steps[] = {
      {"{}", "masked_key", "abcd****zWXY"},
      {R"({"enabled":false})", "enabled", false},
      {R"({"base_url":""})", "base_url", nullptr},
      {R"({"description":"mine ","extra":"x"})", "description", "mine "},
      {R"({"api_key":"short6"})", "masked_key", "****"},
      {R"({"api_key":"<clear>"})", "masked_key", nullptr},
  };
  for (const auto& s : steps) {
    auto a = put("tmdb", s.body);
    ASSERT_EQ(a.status, 200) << s.body;
    Json v = a.json();
    if (s.want.is_null())
      EXPECT_FALSE(v.contains(s.field)) << s.body;
    else
      EXPECT_EQ(v[s.field], s.want) << s.body;
  }
  Json last = get("tmdb");
  // Set in the second step and not sent again, so it must have survived the four updates after it.
  EXPECT_EQ(last["enabled"], false);
  EXPECT_EQ(last["extra"], "x");
  EXPECT_EQ(last["has_key"], false);

  ASSERT_EQ(put("tmdb", R"({"api_key":"another-key-1"})").status, 200);
  // A key of spaces trims to nothing and clears the stored one, as "<clear>" does; the column then
  // holds empty text rather than an encrypted empty value.
  ASSERT_EQ(put("tmdb", R"({"api_key":"   "})").json()["has_key"], false);
  EXPECT_EQ(storedKey("tmdb"), "");
}

TEST_F(ApiKeys, NewProvidersBadBodiesAndExactLookups) {
  auto created = put("Emby", R"({"api_key":"emby-key-123"})");
  ASSERT_EQ(created.status, 200);
  EXPECT_EQ(created.json()["provider"], "emby");
  EXPECT_EQ(created.json()["enabled"], true);
  // That text is the zero time, so this checks that a row created through the update route gets a
  // real creation time.
  EXPECT_NE(created.json()["created_at"], "0001-01-01T00:00:00Z");

  for (const char* body : {"", "{", R"({"enabled":"yes"})", R"({"api_key":5})"}) {
    auto a = put("tmdb", body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_TRUE(a.json().contains("error")) << body;
  }
  // "%20%20" decodes to two spaces, which leave no provider name once trimmed.
  EXPECT_EQ(put("%20%20", "{}").json(), Json::parse(R"({"error":"provider required"})"));

  // Lookups take the provider as written; only updates normalise it.
  auto upper = call("GET", "/api/admin/api-configs/TMDB", "", token_);
  EXPECT_EQ(upper.status, 404);
  EXPECT_EQ(upper.json(), Json::parse(R"({"error":"not found"})"));
}

TEST_F(ApiKeys, DeleteClearsTheKeyAndKeepsTheRow) {
  ASSERT_EQ(put("tmdb", R"({"api_key":"tmdb-secret-key"})").status, 200);
  auto del = call("DELETE", "/api/admin/api-configs/tmdb", "", token_);
  EXPECT_EQ(del.status, 204);
  EXPECT_EQ(del.body, "");
  Json v = get("tmdb");
  EXPECT_EQ(v["has_key"], false);
  EXPECT_EQ(v["base_url"], "http://tmdb.test/3");
  EXPECT_EQ(v["description"], "TMDb (movies + tv)");
  // Deleting an unknown provider succeeds too, and the count below shows that it creates no row.
  EXPECT_EQ(call("DELETE", "/api/admin/api-configs/nothing", "", token_).status, 204);
  EXPECT_EQ(count("api_configs"), 6);
}

// One table, two views: a key stored here is the provider page's key, and a row that page
// deleted for good is seeded again at the next start.
TEST_F(ApiKeys, SharedTableWithTheProviderPage) {
  ASSERT_EQ(put("openai", R"({"api_key":"sk-shared-0123"})").status, 200);
  // ApiConfig and APIConfig are two services whose names differ only in case; this one belongs to
  // the provider page and hands back the decrypted key.
  auto rec = svc_->ApiConfig.GetByProvider(Context::background(), "openai");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->APIKey, "sk-shared-0123");

  ASSERT_TRUE(svc_->ApiConfig.Upsert(Context::background(), "deepseek", "ds-key-0000", "", "", true));
  Json deepseek = get("deepseek");
  // A row first written by the provider page shows the zero creation time here, unlike one created
  // through the update route.
  EXPECT_EQ(deepseek["created_at"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(deepseek["masked_key"], "ds-k****0000");

  ASSERT_TRUE(svc_->ApiConfig.Delete(Context::background(), "tmdb"));
  ASSERT_TRUE(svc_->APIConfig.SeedDefaults(Context::background()));
  EXPECT_EQ(get("tmdb")["has_key"], false);
  // Six seeded rows plus deepseek make seven; the delete leaves six and seeding restores tmdb.
  EXPECT_EQ(count("api_configs"), 7);
}

}  // namespace
}  // namespace corvanta::apitest
