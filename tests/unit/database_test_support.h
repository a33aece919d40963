#pragma once
// Shared fixtures for the database and repository tests: the test databases, the recording
// logger, and single values read back with a query.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database/db.h"
#include "support/log_recorder.h"
#include "support/test_database.h"

namespace corvanta::testing {

// Opens the database that opts name; fails the test (and returns null) on error.
inline std::shared_ptr<database::Db> mustOpen(const database::Options& opts,
                                              std::shared_ptr<log::Logger> logger = nullptr) {
  auto db = database::Open(opts, std::move(logger));
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  return db ? *db : nullptr;
}

// The first column of the first row ("" or -1 when there is none); fails the test on error.
inline std::string scalarText(database::Executor& db, const std::string& sql, const database::Params& params = {}) {
  auto v = db.queryValue(Context::background(), sql, params);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message());
  return v && *v ? (*v)->asText() : std::string();
}

inline int64_t scalarInt(database::Executor& db, const std::string& sql, const database::Params& params = {}) {
  auto v = db.queryValue(Context::background(), sql, params);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message());
  return v && *v ? (*v)->asInt() : -1;
}

}  // namespace corvanta::testing
