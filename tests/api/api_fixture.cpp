/*
 * Runs a whole server in the test process and gives tests the means to send it requests, store
 * users and forge tokens. SetUp fills the configuration, opens a migrated database and ends in
 * rebuild, which makes the services and then the router on top of them. The database and
 * repository outlive a rebuild, so rows written earlier stay visible to the new services. Token
 * forging stands apart from the services, so a test can sign claims that the server itself would
 * not issue.
 */
#include "api/api_fixture.h"

#include "support/test_database.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/bcrypt.h"
#include "platform/crypto/hmac.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "platform/time.h"
#include "server/build_router.h"
#include "service/permission_svc.h"
#include "service/token_svc.h"

namespace corvanta::apitest {

namespace {

const std::string& cheapHash() {
  // Computed on the first call and then shared, so every user made in this process has the same
  // hash and salt. Cost 4 is the lowest that bcrypt accepts.
  static const std::string h = *crypto::bcryptHash(kPassword, 4);
  return h;
}

}  // namespace

void ApiTest::SetUp() {
  cfg_.Secrets.JWTSecret = kSecret;
  cfg_.App.DataDir = dir_.file("data");
  cfg_.Cache.CacheDir = dir_.file("cache");
  cfg_.App.WebDir = "";
  // No test may reach a real metadata service: nothing listens on port 9.
  for (auto* base : {&cfg_.Endpoints.TMDbAPI, &cfg_.Endpoints.BangumiAPI, &cfg_.Endpoints.TheTVDBAPI,
                     &cfg_.Endpoints.FanartAPI})
    *base = "http://127.0.0.1:9";
  db_ = testing::openMigrated(dir_, log_, "corvanta.db");
  ASSERT_TRUE(db_);
  repo_ = std::make_unique<repository::Container>(db_);
  rebuild();
}

void ApiTest::rebuild() {
  // The router was built over the services, so it goes first; they are then closed before the new
  // ones replace them. On the first call, from SetUp, both pointers are still null.
  router_.reset();
  if (svc_) svc_->Close();
  svc_ = service::Container::New(cfg_, *log_, *repo_);
  router_ = server::buildRouter(cfg_, *log_, *svc_);
}

void ApiTest::TearDown() {
  router_.reset();
  // SetUp may have stopped at its database assertion, and gtest still runs TearDown then, so the
  // services may not exist.
  if (svc_) svc_->Close();
}

Json ApiTest::Answer::json() const {
  auto parsed = json::parse(body);
  return parsed ? *parsed : Json();
}

std::string ApiTest::Answer::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? "" : it->second;
}

ApiTest::Answer ApiTest::call(const std::string& method, const std::string& target, const std::string& body,
                              const std::string& token, http::Headers headers) {
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  if (!body.empty()) headers.emplace("Content-Type", "application/json");
  auto r = http::perform(*router_, method, target, std::move(headers), body);
  return Answer{r.status, r.body, r.headers};
}

ApiTest::Answer ApiTest::callJSON(const std::string& method, const std::string& target, const Json& body,
                                  const std::string& token) {
  return call(method, target, json::dump(body), token);
}

model::User ApiTest::makeUser(const std::string& name, const std::string& role, const std::string& tier,
                              bool withPermissions) {
  model::User u;
  u.Username = name;
  u.PasswordHash = cheapHash();
  u.Role = role;
  u.Tier = tier;
  u.IsActive = true;
  auto st = repo_->User.Create(Context::background(), u);
  EXPECT_TRUE(st) << st.error().message();
  if (withPermissions) {
    // The ID is read only after Create, since nothing here sets it earlier.
    EXPECT_TRUE(svc_->Permission.EnsureForUser(Context::background(), u.ID));
  }
  return u;
}

std::string ApiTest::tokenFor(const model::User& u) {
  auto t = svc_->Token.issueAccessToken(u.ID, u.Role, u.Tier);
  EXPECT_TRUE(t);
  return t ? *t : "";
}

int64_t ApiTest::count(const std::string& table) {
  // Table names come from the tests themselves, never from input.
  auto v = db_->queryValue(Context::background(), "SELECT count(*) FROM `" + table + "`");
  EXPECT_TRUE(v);
  // A failed query or an absent value gives -1, which cannot be mistaken for an empty table's 0.
  return v && *v ? (*v)->asInt() : -1;
}

std::string b64url(const std::string& bytes) { return crypto::base64RawUrlEncode(bytes); }

std::string signToken(const Json& header, const Json& claims, const std::string& secret) {
  std::string input = b64url(json::dump(header)) + "." + b64url(json::dump(claims));
  std::string alg = header.value("alg", "");
  // An absent or different algorithm, RS256 for example, is still signed with HMAC-SHA256, so the
  // header can name one method while the signature uses another.
  crypto::HmacDigest d = alg == "HS384"   ? crypto::HmacDigest::sha384
                         : alg == "HS512" ? crypto::HmacDigest::sha512
                                          : crypto::HmacDigest::sha256;
  // The trailing dot keeps three segments, the last one empty.
  if (alg == "none") return input + ".";
  return input + "." + b64url(*crypto::hmac(d, secret, input));
}

int64_t nowSeconds() { return Time::now().unixNanos() / 1'000'000'000; }

}  // namespace corvanta::apitest
