/*
 * Checks what the database layer logs about its statements, using a recorder in place of a real
 * logger. Successful statements leave no entry. A failed one leaves a single info entry with the
 * call site, the error, the time taken, the row count and the SQL. Bound values must not appear in
 * it, because they can hold password hashes or identifiers.
 */
#include <gtest/gtest.h>

#include <regex>

#include "database_test_support.h"
#include "repository/user_repository.h"

namespace corvanta::database {
namespace {

using corvanta::testing::LogRecorder;
using corvanta::testing::TempDir;

TEST(StatementLog, AFailedUniqueInsertIsLoggedOnceWithPlaceholdersOnly) {
  TempDir dir;
  auto logger = std::make_shared<LogRecorder>();
  auto db = corvanta::testing::openMigrated(dir, logger);
  ASSERT_TRUE(db);
  repository::UserRepository users(db);
  const Context ctx = Context::background();

  model::User first;
  first.Username = "alice-unique";
  first.PasswordHash = "$2b$10$topsecrethash";
  ASSERT_TRUE(users.Create(ctx, first));
  EXPECT_TRUE(logger->entries().empty()) << "successful statements are not logged";

  model::User second = first;
  // With the copied ID the insert would clash on the primary key as well; clearing it leaves the
  // username as the only conflict.
  second.ID.clear();
  Status dup = users.Create(ctx, second);
  ASSERT_FALSE(dup);
  EXPECT_TRUE(isUniqueViolation(dup.error()));

  auto entries = logger->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, log::Level::info);
  const std::string& msg = entries[0].msg;
  // The location must be the repository file that issued the statement. The VALUES list may hold
  // nothing but question marks.
  static const std::regex shape(
      R"(^\S+user_repository\.cpp:\d+ UNIQUE constraint failed: users\.username\n\[\d+\.\d{3}ms\] \[rows:0\] INSERT INTO `users` \(`id`,.*\) VALUES \(\?(,\?)+\)$)");
  EXPECT_TRUE(std::regex_match(msg, shape)) << msg;
  // Create has to have filled in first.ID, since an empty string is found at position 0 and would
  // fail this check.
  for (const auto& value : {first.Username, first.PasswordHash, first.ID})
    EXPECT_EQ(msg.find(value), std::string::npos);
}

// A failed query shows "-" for the rows, where a failed insert shows 0. The location is this test
// file, because the query is issued from here directly.
TEST(StatementLog, AFailedQueryHasNoRowCount) {
  TempDir dir;
  auto logger = std::make_shared<LogRecorder>();
  auto db = corvanta::testing::openMigrated(dir, logger);
  ASSERT_TRUE(db);
  auto r = db->query(Context::background(), "SELECT nope FROM users WHERE id = ?", {"secret-id"}, [](const Row&) {});
  ASSERT_FALSE(r);
  auto entries = logger->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].msg.find("database_log_test.cpp:"), std::string::npos) << entries[0].msg;
  EXPECT_NE(entries[0].msg.find("no such column: nope\n["), std::string::npos) << entries[0].msg;
  EXPECT_NE(entries[0].msg.find("[rows:-] SELECT nope FROM users WHERE id = ?"), std::string::npos) << entries[0].msg;
  EXPECT_EQ(entries[0].msg.find("secret-id"), std::string::npos);
}

TEST(StatementLog, NothingIsWrittenWhenInfoIsOff) {
  TempDir dir;
  auto logger = std::make_shared<LogRecorder>(log::Level::warn);
  auto db = corvanta::testing::openMigrated(dir, logger);
  ASSERT_TRUE(db);
  ASSERT_FALSE(db->query(Context::background(), "SELECT nope FROM users", {}, [](const Row&) {}));
  EXPECT_TRUE(logger->entries().empty());
  // The same Db starts logging after the change, so the level is consulted for each statement and
  // not fixed when the database is opened.
  logger->setLevel(log::Level::info);
  ASSERT_FALSE(db->query(Context::background(), "SELECT nope FROM users", {}, [](const Row&) {}));
  EXPECT_EQ(logger->entries().size(), 1u);
}

}  // namespace
}  // namespace corvanta::database
