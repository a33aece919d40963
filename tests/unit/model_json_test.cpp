/*
 * Pins how toJson writes the records: which keys appear and in what order, which values are
 * withheld, and how times and floats look. Several checks compare whole key lists or dumped text,
 * so a renamed, reordered or newly exposed field fails here. The remaining tests cover values that
 * records are built from or judged by, namely the provider list, refresh token expiry, the default
 * permission flags and random ids.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "model/json_form.h"
#include "model/records.h"
#include "platform/crypto/random.h"

namespace corvanta::model {
namespace {

// Returns the keys in iteration order, which serves the order checks because json::Json keeps
// insertion order instead of sorting.
std::vector<std::string> keys(const json::Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(RecordJson, UserHidesSecretsAndUnsetOptionals) {
  User u;
  u.ID = "u1";
  u.CreatedAt = Time::fromUnixNanos(1700000000'500000000);
  u.UpdatedAt = u.CreatedAt;
  u.DeletedAt = u.CreatedAt;  // even a deleted record never shows it
  u.Username = "alice";
  u.PasswordHash = "$2b$10$secret";
  u.Role = "user";
  u.Tier = "free";
  u.IsActive = true;

  json::Json j = toJson(u);
  // The unset nickname and last login are missing, but force_password_reset stays although it is
  // false: only optional fields are dropped, not every zero value.
  EXPECT_EQ(keys(j), (std::vector<std::string>{"id", "created_at", "updated_at", "username", "role", "tier",
                                               "force_password_reset", "is_active"}));
  EXPECT_EQ(j["created_at"], u.CreatedAt.rfc3339());
  EXPECT_EQ(j["force_password_reset"], false);
  EXPECT_EQ(json::dump(j).find("secret"), std::string::npos);

  u.Nickname = "Al";
  u.LastLoginAt = Time::fromUnixNanos(1700000100'000000000);
  j = toJson(u);
  EXPECT_EQ(j["nickname"], "Al");
  EXPECT_EQ(j["last_login_at"], u.LastLoginAt.rfc3339());
  EXPECT_EQ(keys(j).back(), "last_login_at");
}

TEST(RecordJson, MediaUsesTheTmdbKeyAndShortestFloats) {
  Media m;
  m.ID = "m1";
  m.Title = "Film";
  m.Path = "/films/film.mkv";
  m.Rating = 7.8f;
  m.TMDbID = 603;
  std::string text = json::dump(toJson(m));
  // The rating is a float, and 7.8f widened to a double is about 7.8000002, so the number must be
  // shortened as a float before it is written.
  EXPECT_NE(text.find("\"rating\":7.8,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"tmdb_id\":603"), std::string::npos) << text;
  EXPECT_EQ(text.find("tm_db_id"), std::string::npos);
  // Zero numbers without omit stay; empty omit-if-empty texts go.
  EXPECT_NE(text.find("\"season_num\":0"), std::string::npos);
  EXPECT_EQ(text.find("series_id"), std::string::npos);
  EXPECT_EQ(text.find("strm_url"), std::string::npos);
}

TEST(RecordJson, FloatsInTheirShortestForm) {
  struct Case {
    float value;
    std::string text;
  } cases[] = {{0.0f, "0"}, {-0.0f, "0"}, {5.0f, "5"}, {-3.0f, "-3"}, {7.8f, "7.8"}, {0.5f, "0.5"},
               {8.85f, "8.85"}, {16777216.0f, "16777216"}, {1e20f, "1e+20"}};
  // Each value is checked alone and inside a record, so both paths must agree. Negative zero loses
  // its sign, whole numbers have no decimal point, and 1e20 switches to an exponent. The comma
  // after the number stops a longer number from matching.
  for (const auto& c : cases) {
    EXPECT_EQ(json::dump(json::number(c.value)), c.text) << c.value;
    Media m;
    m.Rating = c.value;
    EXPECT_NE(json::dump(toJson(m)).find("\"rating\":" + c.text + ","), std::string::npos) << c.value;
  }
}

// Two treatments of an unset time exist side by side: Site writes null for last_check_at, while
// Subscription leaves last_run_at out.
TEST(RecordJson, AbsentOptionalTimesAreNullUnlessOmitted) {
  Site s;
  EXPECT_TRUE(toJson(s)["last_check_at"].is_null());
  EXPECT_EQ(toJson(s)["created_at"], "0001-01-01T00:00:00Z");  // a plain zero time is written
  for (const char* secret : {"cookie", "api_key", "auth_header", "extra"}) EXPECT_FALSE(toJson(s).contains(secret));

  Subscription sub;
  EXPECT_FALSE(toJson(sub).contains("last_run_at"));
  // One nanosecond after the Unix epoch already counts as set, since the zero time lies in year 1.
  sub.LastRunAt = Time::fromUnixNanos(1);
  EXPECT_EQ(toJson(sub)["last_run_at"], sub.LastRunAt.rfc3339());
}

TEST(RecordJson, KeysFollowTheDescriptionForEveryRecord) {
  // A record with every field set shows every serialised key, in field order.
  PlaybackHistory h;
  h.ID = "h";
  h.UserID = "u";
  h.MediaID = "m";
  h.PositionMs = 5;
  EXPECT_EQ(keys(toJson(h)), (std::vector<std::string>{"id", "created_at", "updated_at", "user_id", "media_id",
                                                       "position_ms", "duration_ms", "watched_at", "completed"}));
  UserPermission p = NewDefaultPermission("u");
  auto pk = keys(toJson(p));
  // The index checks go with the count: a flag that moved could leave the total at 23.
  ASSERT_EQ(pk.size(), 23u);
  EXPECT_EQ(pk[2], "can_view_dashboard");
  EXPECT_EQ(pk[20], "can_access_settings");
  EXPECT_FALSE(toJson(RefreshToken{}).contains("token_hash"));
  EXPECT_FALSE(toJson(DownloadClient{}).contains("password"));
  EXPECT_FALSE(toJson(NotifyChannel{}).contains("config"));
  EXPECT_FALSE(toJson(APIConfig{}).contains("api_key"));
}

// Clients can iterate an empty list without testing for null.
TEST(RecordJson, ListsAreArraysEvenWhenEmpty) {
  EXPECT_EQ(json::dump(toJson(std::vector<Library>{})), "[]");
  EXPECT_EQ(toJson(std::vector<Library>(2)).size(), 2u);
}

TEST(Providers, AreTheNineKnownOnesInOrder) {
  const auto& ps = PredefinedProviders();
  std::vector<std::string> ids;
  for (const auto& p : ps) ids.push_back(p.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"tmdb", "douban", "bangumi", "thetvdb", "fanart", "openai", "deepseek",
                                           "siliconflow", "adult"}));
  EXPECT_EQ(
      json::dump(toJson(ps[1])),
      R"({"id":"douban","name":"豆瓣","description":"豆瓣电影/音乐/书籍数据","has_api_key":true,"has_base_url":false})");
  EXPECT_EQ(ps[8].Description, "Adult 内容元数据（需额外权限）");
  EXPECT_TRUE(ps[7].HasBaseURL);
}

TEST(RefreshTokenState, RevokedOrPastExpiryIsInvalid) {
  // IsValid reads the clock itself, so the expiry is an hour away to leave slack. IsExpiredAt
  // takes the moment as an argument, which lets the boundary be tested exactly: a token is not yet
  // expired at ExpiresAt, but is one nanosecond later.
  const Time now = Time::now();
  RefreshToken t;
  t.ExpiresAt = now.add(std::chrono::hours(1));
  EXPECT_TRUE(t.IsValid());
  t.Revoked = true;
  EXPECT_FALSE(t.IsValid());  // before expiry

  RefreshToken e;
  e.ExpiresAt = now;
  EXPECT_FALSE(e.IsExpiredAt(now));
  EXPECT_TRUE(e.IsExpiredAt(now.add(std::chrono::nanoseconds(1))));
  e.ExpiresAt = now.add(std::chrono::nanoseconds(-1));
  EXPECT_FALSE(e.IsValid());
}

TEST(DefaultPermission, MatchesTheColumnDefaults) {
  UserPermission p = NewDefaultPermission("user-1");
  EXPECT_EQ(p.UserID, "user-1");
  EXPECT_EQ(p.ID.size(), 36u);
  EXPECT_TRUE(p.CreatedAt.isZero());
  const auto& e = describe<UserPermission>();
  int trues = 0;
  for (size_t k = 0; k < kPermissionFlagCount; ++k) {
    const size_t i = kFirstPermissionFlag + k;
    // Each flag is compared with its column default, so a permission built in code and one filled
    // in by the database cannot drift apart.
    EXPECT_EQ(e.get(p, i), *e.table.columns[i].defaultValue) << e.table.columns[i].name;
    trues += e.get(p, i).asBool();
  }
  // The fixed total catches a change made to both sides at once, which the comparison above would
  // accept.
  EXPECT_EQ(trues, 6);
}

TEST(NewUUID, IsARandomVersion4Text) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string id = crypto::newUUIDv4();
    ASSERT_EQ(id.size(), 36u);
    for (size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[k], '-');
    // Position 14 holds the version digit. Position 19 holds the variant, whose top bits are 10,
    // leaving only 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace corvanta::model
