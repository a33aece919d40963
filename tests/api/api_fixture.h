#pragma once
// The in-process API fixture: the real repository and service containers over a fresh
// database in a temporary directory, the real router (global filters and every route), and
// a logger that keeps every entry (debug included) so tests can look for secrets in it.
// Users are made straight in the store with a cheap bcrypt hash so only the tests about
// passwords pay for cost-10 hashing.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/config.h"
#include "database/db.h"
#include "model/user.h"
#include "platform/http/router.h"
#include "platform/http/test_client.h"
#include "platform/log/logger.h"
#include "repository/container.h"
#include "service/audit.h"
#include "service/container.h"
#include "service/crypto.h"
#include "service/permission_svc.h"
#include "service/token_svc.h"
#include "support/log_recorder.h"
#include "support/server_process.h"

namespace corvanta::apitest {

using Json = nlohmann::ordered_json;

inline constexpr const char* kSecret = "api-test-jwt-secret-0123456789";
inline constexpr const char* kPassword = "secret-pass";  // of every user made by makeUser

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  struct Answer {
    int status = 0;
    std::string body;
    http::Headers headers;
    Json json() const;  // the body parsed (null when empty or not JSON)
    std::string header(std::string_view name) const;
  };

  Answer call(const std::string& method, const std::string& target, const std::string& body = {},
              const std::string& token = {}, http::Headers headers = {});
  Answer callJSON(const std::string& method, const std::string& target, const Json& body,
                  const std::string& token = {});

  // A live user stored directly (password kPassword), with its permission row unless told not.
  model::User makeUser(const std::string& name, const std::string& role = "user", const std::string& tier = "free",
                       bool withPermissions = true);
  // A valid access token for the user, as the system issues it.
  std::string tokenFor(const model::User& u);

  int64_t count(const std::string& table);  // rows of a table, deleted ones included

  // Tests that need a different configuration change cfg_ and call rebuild().
  void rebuild();

  testing::TempDir dir_;
  config::Config cfg_;
  std::shared_ptr<testing::LogRecorder> log_ = std::make_shared<testing::LogRecorder>();
  std::shared_ptr<database::Db> db_;
  std::unique_ptr<repository::Container> repo_;
  std::unique_ptr<service::Container> svc_;
  std::unique_ptr<http::Router> router_;
};

// Only the signature segment changed / the claims re-signed with the given header.
std::string signToken(const Json& header, const Json& claims, const std::string& secret);
std::string b64url(const std::string& bytes);
int64_t nowSeconds();

}  // namespace corvanta::apitest
