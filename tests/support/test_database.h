#pragma once
// Real SQLite databases for the tests, each in a test's own temporary folder: migrated from
// scratch, or copied from a file migrated once per test process when only the schema matters.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "database/db.h"
#include "database/migrate.h"
#include "support/temp_dir.h"

namespace corvanta::testing {

// A migrated database in a fresh file of dir; fails the test (and is null) on error.
inline std::shared_ptr<database::Db> openMigrated(const TempDir& dir, std::shared_ptr<log::Logger> logger = nullptr,
                                                  const std::string& file = "test.db") {
  auto db = database::Open(database::Options{.DBPath = dir.file(file)}, std::move(logger));
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
  if (!db) return nullptr;
  auto migrated = database::AutoMigrate(**db);
  EXPECT_TRUE(migrated.has_value()) << (migrated ? "" : migrated.error().message());
  return *db;
}

// Like openMigrated, but copies a file migrated once per test run: most tests need the
// schema, not the migration, and creating nineteen tables with their indexes costs syncs.
inline std::shared_ptr<database::Db> openSchema(const TempDir& dir, std::shared_ptr<log::Logger> logger = nullptr) {
  static TempDir templateDir;
  static const bool made = [] {
    auto db = openMigrated(templateDir);
    return db != nullptr;  // closing the last connection folds the WAL into the file
  }();
  EXPECT_TRUE(made);
  std::filesystem::copy_file(templateDir.file("test.db"), dir.file("test.db"));
  auto db = database::Open(database::Options{.DBPath = dir.file("test.db")}, std::move(logger));
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
  return db ? *db : nullptr;
}

}  // namespace corvanta::testing
