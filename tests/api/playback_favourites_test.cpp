// Favourites through the router: the toggle with its hard delete, null for none, live records
// newest first, one user's favourites invisible to another.
#include "api/playback_fixture.h"

namespace corvanta::apitest {
namespace {

class Favourites : public PlaybackApiTest {
 protected:
  Answer toggle(const std::string& mediaID, const std::string& token) {
    return call("POST", "/api/favourites/" + mediaID, "", token);
  }
  std::vector<std::string> listedIDs(const std::string& token) {
    auto a = call("GET", "/api/favourites", "", token);
    EXPECT_EQ(a.status, 200) << a.body;
    std::vector<std::string> ids;
    Json body = a.json();  // kept: a loop over a.json()[...] would outlive the temporary
    for (const auto& m : body["items"]) ids.push_back(m["id"]);
    return ids;
  }
};

TEST_F(Favourites, ToggleThreeTimesLeavesItSet) {
  auto film = addMedia("Film");
  const char* want[] = {R"({"favourite":true})", R"({"favourite":false})", R"({"favourite":true})"};
  const int64_t rows[] = {1, 0, 1};  // deleted rows included: the removal is for good
  for (int i = 0; i < 3; ++i) {
    auto a = toggle(film.ID, alice_tok_);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, want[i]);
    EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(count("favorites"), rows[i]) << "after toggle " << i + 1;
  }
  EXPECT_EQ(listedIDs(alice_tok_), std::vector<std::string>{film.ID});
}

TEST_F(Favourites, NoneIsNull) {
  auto a = call("GET", "/api/favourites", "", alice_tok_);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"items":null})");
  // Set and unset again: still none.
  auto film = addMedia("Film");
  toggle(film.ID, alice_tok_);
  toggle(film.ID, alice_tok_);
  EXPECT_EQ(call("GET", "/api/favourites", "", alice_tok_).body, R"({"items":null})");
}

TEST_F(Favourites, LiveRecordsNewestFirstPerUser) {
  auto oldest = addMedia("Oldest", "", 1);
  auto newest = addMedia("Newest", "", 3);
  auto middle = addMedia("Middle", "", 2);
  auto binned = addMedia("Binned", "", 4);
  for (const auto* m : {&oldest, &newest, &middle, &binned}) ASSERT_EQ(toggle(m->ID, alice_tok_).status, 200);
  ASSERT_EQ(toggle("never-stored", alice_tok_).body, R"({"favourite":true})");  // not checked
  trash(binned);

  EXPECT_EQ(listedIDs(alice_tok_), (std::vector<std::string>{newest.ID, middle.ID, oldest.ID}));
  auto a = call("GET", "/api/favourites", "", alice_tok_);
  EXPECT_EQ(a.json()["items"][0]["title"], "Newest");

  EXPECT_EQ(call("GET", "/api/favourites", "", bob_tok_).body, R"({"items":null})");
  ASSERT_EQ(toggle(oldest.ID, bob_tok_).body, R"({"favourite":true})");  // bob's own pair
  EXPECT_EQ(listedIDs(bob_tok_), std::vector<std::string>{oldest.ID});
  EXPECT_EQ(listedIDs(alice_tok_).size(), 3u);
}

TEST_F(Favourites, FavouritesWhoseRecordsAreAllGoneGiveAnEmptyList) {
  auto film = addMedia("Film");
  toggle(film.ID, alice_tok_);
  trash(film);
  EXPECT_EQ(call("GET", "/api/favourites", "", alice_tok_).body, R"({"items":[]})");
}

}  // namespace
}  // namespace corvanta::apitest
