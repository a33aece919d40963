/*
 * Creates the users, tokens and media records that the playback route tests start from, writing
 * records directly to the repository instead of through a route.
 */
#include "api/playback_fixture.h"

#include "repository/record_store.h"

namespace corvanta::apitest {

void PlaybackApiTest::SetUp() {
  ApiTest::SetUp();
  alice_ = makeUser("alice");
  bob_ = makeUser("bob");
  root_ = makeUser("root", "admin");
  alice_tok_ = tokenFor(alice_);
  bob_tok_ = tokenFor(bob_);
  root_tok_ = tokenFor(root_);
}

model::Media PlaybackApiTest::addMedia(const std::string& title, const std::string& path, int createdSec) {
  model::Media m;
  m.Title = title;
  m.Path = path.empty() ? "/library/" + title + ".mkv" : path;
  // The offset is added in seconds to a fixed base, then turned into nanoseconds, so 2 is one
  // second newer than 1 whatever the clock says.
  m.CreatedAt = Time::fromUnixNanos((1'700'000'000LL + createdSec) * 1'000'000'000LL);
  auto st = repo_->Media.Upsert(Context::background(), m);
  EXPECT_TRUE(st) << st.error().message();
  return m;
}

void PlaybackApiTest::trash(const model::Media& m) {
  auto st = repository::deleteWhere<model::Media>(*db_, Context::background(), {"`id` = ?", {m.ID}});
  ASSERT_TRUE(st) << st.error().message();
  // Exactly one row must be affected, so trashing an unknown record fails the test.
  ASSERT_EQ(*st, 1);
}

std::string PlaybackApiTest::mediaBody(const std::string& mediaID) {
  Json body = Json::object();
  body["media_id"] = mediaID;
  return body.dump();
}

}  // namespace corvanta::apitest
