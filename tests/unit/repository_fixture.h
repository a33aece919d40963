#pragma once
// A repository container over a fresh migrated file, for the repository tests.
#include <gtest/gtest.h>

#include <memory>

#include "database_test_support.h"
#include "repository/container.h"

namespace corvanta::testing {

class RepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = openSchema(dir);
    ASSERT_TRUE(db);
    repos = std::make_unique<repository::Container>(db);
  }
  // A column of one row, read with plain SQL so the check does not trust the repositories.
  std::string column(const std::string& table, const std::string& col, const std::string& id) {
    return scalarText(*db, "SELECT `" + col + "` FROM `" + table + "` WHERE id = ?", {id});
  }
  int64_t rows(const std::string& table, const std::string& where = "1", const database::Params& params = {}) {
    return scalarInt(*db, "SELECT count(*) FROM `" + table + "` WHERE " + where, params);
  }
  // created_at values a second apart, so orders do not hang on the clock's resolution.
  static Time at(int second) { return Time::fromUnixNanos(int64_t(1700000000 + second) * 1000000000); }

  TempDir dir;
  std::shared_ptr<database::Db> db;
  std::unique_ptr<repository::Container> repos;
  const Context ctx = Context::background();
};

}  // namespace corvanta::testing
