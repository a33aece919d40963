/*
 * Covers users, libraries and the access log. Users are deleted softly: lookups, counts, lists and
 * password updates pass over a deleted user, while plain SQL still finds the row. Libraries list
 * oldest first, whereas users and log entries list newest first. The records get fixed creation
 * times a second apart, so the expected orders do not depend on how fast a test runs.
 */
#include "repository_fixture.h"

namespace corvanta::repository {
namespace {

using corvanta::testing::RepositoryTest;

class UserRepo : public RepositoryTest {
 protected:
  // The hash is built from the name, so a check can tell whose record came back. The returned user
  // holds the ID that Create filled in, which the callers need for later updates and deletes.
  model::User add(const std::string& name, const std::string& role, int second) {
    model::User u;
    u.Username = name;
    u.PasswordHash = "hash-" + name;
    u.Role = role;
    u.CreatedAt = at(second);
    EXPECT_TRUE(repos->User.Create(ctx, u));
    return u;
  }
};

TEST_F(UserRepo, FindByUsernameIsExactAndSkipsDeletedUsers) {
  auto alice = add("alice", "user", 1);
  add("gone", "user", 2);
  ASSERT_TRUE(repos->User.Delete(ctx, repos->User.FindByUsername(ctx, "gone")->value().ID));

  // Covers an unknown name, a deleted user, a different case and a trailing space. In each case
  // the call succeeds with an empty optional, so "not found" is not an error.
  for (const char* absent : {"nobody", "gone", "Alice", "alice "}) {
    auto r = repos->User.FindByUsername(ctx, absent);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->has_value()) << absent;
  }
  auto found = repos->User.FindByUsername(ctx, "alice");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->ID, alice.ID);
  EXPECT_EQ((*found)->PasswordHash, "hash-alice");
  EXPECT_TRUE((*found)->LastLoginAt.isZero());
  EXPECT_EQ(rows("users", "username = 'gone' AND deleted_at IS NOT NULL"), 1) << "soft delete keeps the row";
}

TEST_F(UserRepo, CountsLiveAdminsAndListsNewestFirst) {
  add("a1", "admin", 1);
  auto a2 = add("a2", "admin", 2);
  add("u1", "user", 3);
  ASSERT_TRUE(repos->User.Delete(ctx, a2.ID));
  auto admins = repos->User.CountAdmins(ctx);
  ASSERT_TRUE(admins);
  // Of the three users two are admins, and a2 was deleted, which leaves a1.
  EXPECT_EQ(*admins, 1);

  auto list = repos->User.List(ctx);
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& u : *list) names.push_back(u.Username);
  EXPECT_EQ(names, (std::vector<std::string>{"u1", "a1"}));
  // Checked on its own first, because has_value on the next line is about the row and needs a
  // query that succeeded.
  ASSERT_TRUE(repos->User.FindByID(ctx, a2.ID));
  EXPECT_FALSE(repos->User.FindByID(ctx, a2.ID)->has_value());
}

TEST_F(UserRepo, PasswordAndSignInUpdatesTouchTheirColumns) {
  auto u = add("carol", "user", 1);
  // Set with plain SQL so that the later false shows UpdatePassword clearing the flag, not a value
  // that was false all along.
  ASSERT_TRUE(db->exec(ctx, "UPDATE users SET force_password_reset = 1 WHERE id = ?", {u.ID}));
  ASSERT_TRUE(repos->User.UpdatePassword(ctx, u.ID, "new-hash"));
  auto after = repos->User.FindByID(ctx, u.ID)->value();
  EXPECT_EQ(after.PasswordHash, "new-hash");
  EXPECT_FALSE(after.ForcePasswordReset);
  // u keeps the stamp that Create filled in, so it serves as the time before the update.
  EXPECT_GT(after.UpdatedAt, u.UpdatedAt);

  ASSERT_TRUE(repos->User.TouchLogin(ctx, u.ID));
  auto touched = repos->User.FindByID(ctx, u.ID)->value();
  EXPECT_FALSE(touched.LastLoginAt.isZero());
  // TouchLogin must move UpdatedAt as well, to no earlier than the sign-in time.
  EXPECT_GE(touched.UpdatedAt, touched.LastLoginAt);

  ASSERT_TRUE(repos->User.Delete(ctx, u.ID));
  // The call reports success although it changes no row, so its status does not tell whether the
  // user still exists.
  ASSERT_TRUE(repos->User.UpdatePassword(ctx, u.ID, "ignored"));
  EXPECT_EQ(column("users", "password_hash", u.ID), "new-hash") << "deleted users are not updated";
}

TEST_F(UserRepo, LibrariesListOldestFirstAndDeleteLeavesTheirMedia) {
  model::Library second, first;
  second.Name = "B";
  second.Path = "/b";
  second.CreatedAt = at(2);
  first.Name = "A";
  first.Path = "/a";
  first.CreatedAt = at(1);
  // The newer library is stored first, so insertion order would put "B" in front and fail the
  // check.
  ASSERT_TRUE(repos->Library.Create(ctx, second));
  ASSERT_TRUE(repos->Library.Create(ctx, first));
  model::Media m;
  m.LibraryID = first.ID;
  m.Title = "t";
  m.Path = "/a/t.mkv";
  ASSERT_TRUE(repos->Media.Upsert(ctx, m));

  auto list = repos->Library.List(ctx);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Name, "A");
  ASSERT_TRUE(repos->Library.Delete(ctx, first.ID));
  EXPECT_FALSE(repos->Library.FindByID(ctx, first.ID)->has_value());
  // Deleting a library does not cascade: its media stay live until DeleteByLibrary is called for
  // them.
  EXPECT_TRUE(repos->Media.FindByID(ctx, m.ID)->has_value());
}

TEST_F(UserRepo, AccessLogRecentIsNewestFirstAndLimited) {
  for (int i = 1; i <= 4; ++i) {
    model::AccessLog e;
    e.Action = "login";
    e.Detail = std::to_string(i);
    e.CreatedAt = at(i);
    ASSERT_TRUE(repos->Log.Create(ctx, e));
  }
  auto recent = repos->Log.Recent(ctx, 3);
  ASSERT_TRUE(recent);
  std::vector<std::string> details;
  for (const auto& e : *recent) details.push_back(e.Detail);
  // Entries 1 to 4 are stored and the limit is 3, so the oldest one, "1", is cut off.
  EXPECT_EQ(details, (std::vector<std::string>{"4", "3", "2"}));
}

}  // namespace
}  // namespace corvanta::repository
