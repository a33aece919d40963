#pragma once
// Shared set-up of the playback tests against the real binary: the server in a temporary
// working directory (its database, cache and data there), signed in as the seeded
// administrator, and media rows written into its database as the scanner would.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "database/db.h"
#include "platform/log/logger.h"
#include "repository/container.h"
#include "support/server_process.h"

namespace corvanta::testing {

class PlaybackServerTest : public ::testing::Test {
 protected:
  static constexpr const char* kAdminPassword = "e2e-admin-password";

  // Starts the server with the extra environment and signs in (token_).
  void start(std::map<std::string, std::string> env = {}) {
    std::filesystem::create_directories(dir_.file("web"));
    env.merge(std::map<std::string, std::string>{
        {"ADMIN_INITIAL_PASSWORD", kAdminPassword},
        {"CORVANTA_APP_DATA_DIR", dir_.file("data")},
        {"CORVANTA_APP_WEB_DIR", dir_.file("web")},
        {"CORVANTA_DATABASE_DB_PATH", dir_.file("data/corvanta.db")},
        {"CORVANTA_CACHE_CACHE_DIR", dir_.file("cache")},
    });
    server_ = std::make_unique<ServerProcess>(dir_.path(), std::move(env));
    ASSERT_TRUE(server_->waitListening()) << server_->stderrText();
    auto login = httpRequest(server_->port(), "POST", "/api/auth/login", {{"Content-Type", "application/json"}},
                             std::string(R"({"username":"admin","password":")") + kAdminPassword + "\"}");
    ASSERT_EQ(login.status, 200) << login.body;
    token_ = nlohmann::json::parse(login.body)["tokens"]["access_token"].get<std::string>();
  }

  // A media row for `path`; returns its ID.
  std::string addMedia(const std::string& path) {
    database::Options o;
    o.DBPath = dir_.file("data/corvanta.db");
    auto db = database::Open(o, log::nop());
    EXPECT_TRUE(db) << db.error().message();
    if (!db) return "";
    repository::Container repo(*db);
    model::Media m;
    m.LibraryID = "lib-e2e";
    m.Title = std::filesystem::path(path).stem().string();
    m.Path = path;
    auto st = repo.Media.Upsert(Context::background(), m);
    EXPECT_TRUE(st) << st.error().message();
    return m.ID;
  }

  // A request with the access token in the header.
  HttpReply get(const std::string& target, std::map<std::string, std::string> headers = {}) {
    headers["Authorization"] = "Bearer " + token_;
    return httpRequest(server_->port(), "GET", target, headers, {}, std::chrono::seconds(30));
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  std::string token_;
};

}  // namespace corvanta::testing
