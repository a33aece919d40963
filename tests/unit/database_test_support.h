#pragma once
// Shared fixtures for the database and repository tests: a temporary directory removed at
// the end, a logger that records what it is given, and a migrated database on a real file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/db.h"
#include "support/temp_dir.h"
#include "database/migrate.h"
#include "platform/log/logger.h"

namespace corvanta::testing {

class CapturingLogger final : public log::Logger {
 public:
  struct Entry {
    log::Level level;
    std::string msg;
  };
  void write(log::Level level, std::string_view msg, std::vector<log::Field>, std::source_location) override {
    std::lock_guard lk(mu_);
    entries_.push_back({level, std::string(msg)});
  }
  bool enabled(log::Level) const override { return true; }
  void flush() override {}
  std::vector<Entry> entries() const {
    std::lock_guard lk(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

// Opens the database that opts name; fails the test (and returns null) on error.
inline std::shared_ptr<database::Db> mustOpen(const database::Options& opts,
                                              std::shared_ptr<log::Logger> logger = nullptr) {
  auto db = database::Open(opts, std::move(logger));
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  return db ? *db : nullptr;
}

// A migrated database in a fresh file of dir; fails the test on error.
inline std::shared_ptr<database::Db> openMigrated(const TempDir& dir, std::shared_ptr<log::Logger> logger = nullptr,
                                                  database::Options opts = {}) {
  opts.DBPath = dir.file("test.db");
  auto db = database::Open(opts, std::move(logger));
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
