#pragma once
// The library-route fixture: the in-process API fixture (real containers, real router and
// guards over a fresh database) with an administrator and a plain user signed in, and helpers
// that put libraries and media rows straight into the store.
#include <nlohmann/json.hpp>

#include <string>

#include "api/api_fixture.h"
#include "model/library.h"
#include "model/media.h"
#include "repository/record_store.h"

namespace corvanta::apitest {

class MediaApiTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    admin_ = makeUser("library-admin", "admin");
    adminToken_ = tokenFor(admin_);
    user_ = makeUser("viewer");
    userToken_ = tokenFor(user_);
  }

  // A request as the administrator.
  Answer req(const std::string& method, const std::string& target, const std::string& body = {}) {
    return call(method, target, body, adminToken_);
  }

  std::string library(const std::string& type, const std::string& path = "/srv/media") {
    model::Library lib;
    lib.Name = type + " library";
    lib.Path = path;
    lib.Type = type;
    lib.Enabled = true;
    EXPECT_TRUE(repo_->Library.Create(Context::background(), lib).has_value());
    return lib.ID;
  }

  // A live media row titled `title`, created one second after the previous one; `columns`
  // sets further columns by name (path defaults to a unique made-up one).
  std::string media(const std::string& libraryID, const std::string& title, const Json& columns) {
    model::Media m;
    m.LibraryID = libraryID;
    m.Title = title;
    m.Path = "/srv/media/" + std::to_string(++made_) + " " + title + ".mkv";
    m.CreatedAt = Time::fromUnixNanos(int64_t(1'700'000'000 + made_) * 1'000'000'000);
    EXPECT_TRUE(repository::insertRecord(*db_, Context::background(), m).has_value());
    repository::Assignments sets;
    for (auto& [column, value] : columns.items()) {
      if (value.is_string())
        sets.emplace_back(column, value.get<std::string>());
      else
        sets.emplace_back(column, value.get<int64_t>());
    }
    if (!sets.empty()) {
      auto st = repository::updateColumns<model::Media>(*db_, Context::background(), {"`id` = ?", {m.ID}}, sets);
      EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message());
    }
    return m.ID;
  }

  model::User admin_, user_;
  std::string adminToken_, userToken_;

 private:
  int made_ = 0;
};

}  // namespace corvanta::apitest
