/*
 * Exercises the setting, permission and refresh token repositories on the fixture's database. The
 * tests write through a repository, then read back through its finders or straight from the table,
 * which shows what was stored apart from how it is mapped. Finders answer in two layers: the outer
 * value says that the query worked, the inner one whether a row was found. Row counts cover whole
 * tables, so a test relies on starting without rows of its own kind.
 */
#include "repository_fixture.h"

namespace corvanta::repository {
namespace {

using corvanta::testing::RepositoryTest;

class AccountRepo : public RepositoryTest {};

TEST_F(AccountRepo, SettingSetReplacesAndGetOfAMissingKeyIsEmpty) {
  ASSERT_TRUE(repos->Setting.Set(ctx, "qbittorrent.url", "http://127.0.0.1:8080"));
  ASSERT_TRUE(repos->Setting.Set(ctx, "qbittorrent.url", "http://127.0.0.1:9090"));
  // An empty value is still stored as a row, so All returns two settings, although Get answers
  // with an empty string for this key and for a missing one alike.
  ASSERT_TRUE(repos->Setting.Set(ctx, "notify.bark.key", ""));
  EXPECT_EQ(rows("settings", "key = 'qbittorrent.url'"), 1);
  auto v = repos->Setting.Get(ctx, "qbittorrent.url");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "http://127.0.0.1:9090");
  auto missing = repos->Setting.Get(ctx, "no.such.key");
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(*missing, "");
  auto all = repos->Setting.All(ctx);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  // The result is not in key order, where "notify.bark.key" would come first.
  EXPECT_EQ((*all)[0].Key, "qbittorrent.url");
  EXPECT_FALSE((*all)[0].UpdatedAt.isZero());
}

TEST_F(AccountRepo, PermissionUpsertOverwritesEveryFlagAndKeepsTheIdentifier) {
  auto first = model::NewDefaultPermission("u1");
  ASSERT_TRUE(repos->Permission.Upsert(ctx, first));
  // Moves both flags away from their defaults, one up and one down, so the next upsert has to
  // write a false as well as a true.
  ASSERT_TRUE(db->exec(ctx, "UPDATE user_permissions SET can_edit_media = 1, can_cast = 0 WHERE user_id = 'u1'"));

  auto reset = model::NewDefaultPermission("u1");
  ASSERT_TRUE(repos->Permission.Upsert(ctx, reset));
  // The row is matched by user, and its existing identifier is written back into the argument.
  EXPECT_EQ(reset.ID, first.ID);
  EXPECT_EQ(column("user_permissions", "can_edit_media", first.ID), "0");
  EXPECT_EQ(column("user_permissions", "can_cast", first.ID), "1");
  EXPECT_EQ(rows("user_permissions"), 1);
}

TEST_F(AccountRepo, PermissionUpdateWritesNamedFlagsOnly) {
  auto p = model::NewDefaultPermission("u1");
  ASSERT_TRUE(repos->Permission.Upsert(ctx, p));
  const std::string before = column("user_permissions", "updated_at", p.ID);
  // The "id" entry is passed over without an error, so the identifier cannot be changed this way.
  ASSERT_TRUE(repos->Permission.Update(ctx, "u1",
                                       {{"can_use_ai", true}, {"can_cast", false}, {"is_admin", true}, {"id", false}}));
  auto after = repos->Permission.FindByUserID(ctx, "u1");
  ASSERT_TRUE(after && *after);
  EXPECT_TRUE((*after)->CanUseAI);
  EXPECT_FALSE((*after)->CanCast);
  EXPECT_TRUE((*after)->CanPlayMedia);
  EXPECT_EQ((*after)->ID, p.ID);

  // An empty set of flags is accepted too.
  ASSERT_TRUE(repos->Permission.Update(ctx, "u1", {}));
  EXPECT_NE(column("user_permissions", "updated_at", p.ID), before);
  EXPECT_FALSE(repos->Permission.FindByUserID(ctx, "u2")->has_value());
}

TEST_F(AccountRepo, RefreshTokensAreFoundByHashAndRevoked) {
  // Revoking for a user without tokens succeeds.
  EXPECT_TRUE(repos->RefreshToken.RevokeByUserID(ctx, "nobody"));
  for (const char* token : {"t1", "t2"}) {
    model::RefreshToken t;
    t.UserID = "u1";
    t.TokenHash = HashToken(token);
    t.ExpiresAt = at(-10);  // already expired: still found
    ASSERT_TRUE(repos->RefreshToken.Create(ctx, t));
  }
  ASSERT_TRUE(repos->RefreshToken.Revoke(ctx, HashToken("t1")));
  // Both lookups find their row although the tokens are revoked or expired, so a caller has to
  // check Revoked and ExpiresAt itself.
  auto t1 = repos->RefreshToken.FindByHash(ctx, HashToken("t1"));
  auto t2 = repos->RefreshToken.FindByHash(ctx, HashToken("t2"));
  ASSERT_TRUE(t1 && *t1 && t2 && *t2);
  EXPECT_TRUE((*t1)->Revoked);
  EXPECT_FALSE((*t2)->Revoked);
  EXPECT_EQ((*t2)->ExpiresAt, at(-10));
  ASSERT_TRUE(repos->RefreshToken.RevokeByUserID(ctx, "u1"));
  EXPECT_EQ(rows("refresh_tokens", "revoked = 1"), 2);
  EXPECT_FALSE(repos->RefreshToken.FindByHash(ctx, HashToken("t3"))->has_value());
}

// Stored hashes are looked up by equality, so a change of letter case or algorithm would make
// existing tokens impossible to find.
TEST(HashToken, IsLowerCaseHexSha256) {
  EXPECT_EQ(HashToken(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HashToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace corvanta::repository
