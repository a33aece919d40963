/*
 * Writes times into a datetime column through a bound parameter and checks what comes back, both
 * decoded and as stored text. Each test gets its own database from the fixture, and readBack does
 * the round trip. The last row it wrote stays in the table, so a test can go on to read the raw
 * text.
 */
#include <gtest/gtest.h>

#include "database_test_support.h"

namespace corvanta::database {
namespace {

using corvanta::testing::TempDir;

class StoredTime : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Open(Options{.DBPath = dir.file("t.db")}, nullptr);
    ASSERT_TRUE(opened) << opened.error().message();
    db = *opened;
    ASSERT_TRUE(db->exec(ctx, "CREATE TABLE t (id integer PRIMARY KEY, at datetime)"));
  }
  // Empties the table first, so the fixed id 1 cannot collide when a test calls this in a loop.
  // Both ways of decoding the column must agree.
  Time readBack(const Value& stored) {
    EXPECT_TRUE(db->exec(ctx, "DELETE FROM t"));
    EXPECT_TRUE(db->exec(ctx, "INSERT INTO t (id, at) VALUES (1, ?)", {stored}));
    Time viaRow, viaValue;
    EXPECT_TRUE(db->query(ctx, "SELECT at FROM t", {}, [&](const Row& r) {
      viaRow = r.time(0);
      viaValue = r.value(0).asTime();
    }));
    EXPECT_EQ(viaRow, viaValue);
    return viaRow;
  }
  TempDir dir;
  Context ctx = Context::background();
  std::shared_ptr<Db> db;
};

TEST_F(StoredTime, RoundTripsWithNanosecondsAsLocalText) {
  for (int64_t ns : {int64_t(1709295307'500000000), int64_t(1709295307'000000000), int64_t(1709295307'123456789)}) {
    Time t = Time::fromUnixNanos(ns);
    EXPECT_EQ(readBack(t), t) << ns;
    EXPECT_EQ(corvanta::testing::scalarText(*db, "SELECT at FROM t"), t.sqlText());
  }
}

TEST_F(StoredTime, AcceptsEveryStoredForm) {
  // 2024-03-01 12:15:07.5 UTC
  const int64_t base = 1709295307'500000000;
  // With offsets removed, 20:15 at +08:00 and 07:15 at -05:00 are both 12:15 UTC, and text without
  // a zone counts as UTC. The last two rows lack 7.5 s and the whole time of day, 44107.5 s.
  struct Case {
    const char* text;
    int64_t unixNanos;
  } cases[] = {
      {"2024-03-01 20:15:07.5+08:00", base},
      {"2024-03-01T20:15:07.5+08:00", base},
      {"2024-03-01 12:15:07.5", base},
      {"2024-03-01T12:15:07.5Z", base},
      {"2024-03-01 07:15:07.5-05:00", base},
      {"2024-03-01 12:15", base - 7'500000000},
      {"2024-03-01", base - (12 * 3600 + 15 * 60 + 7) * 1'000000000LL - 500000000},
  };
  for (const auto& c : cases) EXPECT_EQ(readBack(Value(std::string(c.text))).unixNanos(), c.unixNanos) << c.text;
}

TEST_F(StoredTime, NullAndTheZeroTimeReadAsZero) {
  EXPECT_TRUE(readBack(Value()).isZero());
  EXPECT_TRUE(readBack(Value(Time())).isZero());
  EXPECT_EQ(corvanta::testing::scalarText(*db, "SELECT at FROM t"), "0001-01-01 00:00:00+00:00");
  EXPECT_TRUE(readBack(Value("not a time")).isZero());
}

TEST_F(StoredTime, TextOrderIsTimeOrderWithinOneZone) {
  // Expiry and purge cut-offs compare the texts in SQL.
  const Time a = Time::fromUnixNanos(1709295307'000000000);
  // Whole seconds print without a fraction, so a has its zone sign where b has a point, and both
  // '+' and '-' sort before '.'.
  const Time b = a.add(std::chrono::milliseconds(500));
  const Time c = a.add(std::chrono::seconds(1));
  EXPECT_LT(a.sqlText(), b.sqlText());
  EXPECT_LT(b.sqlText(), c.sqlText());
}

}  // namespace
}  // namespace corvanta::database
