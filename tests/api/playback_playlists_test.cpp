// Playlists through the router: creation and bad bodies, the own-playlists list, the
// owner-or-administrator rule for reading and changing, the position rules, items whose
// records are gone, and the 404s.
#include <algorithm>
#include <thread>

#include "api/playback_fixture.h"
#include "model/playback.h"
#include "repository/record_store.h"

namespace corvanta::apitest {
namespace {

class Playlists : public PlaybackApiTest {
 protected:
  // Returns the parsed record, since most callers need only its id for the calls that follow.
  Json create(const std::string& name, bool isPublic, const std::string& token) {
    Json body = Json::object();
    body["name"] = name;
    body["is_public"] = isPublic;
    auto a = call("POST", "/api/playlists", body.dump(), token);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json();
  }
  Answer add(const std::string& playlistID, const std::string& mediaID, const std::string& token) {
    return call("POST", "/api/playlists/" + playlistID + "/items", mediaBody(mediaID), token);
  }
  Answer remove(const std::string& playlistID, const std::string& mediaID, const std::string& token) {
    return call("DELETE", "/api/playlists/" + playlistID + "/items/" + mediaID, "", token);
  }
  // Live items as "media:position", in position order (ties by media id).
  std::vector<std::string> positions(const std::string& playlistID) {
    // Reads the items from the store, not through the router. That way it still works once the
    // playlist is deleted, and it includes items whose media record is gone, which the playlist's
    // own answer leaves out.
    auto items = repository::listWhere<model::PlaylistItem>(*db_, Context::background(),
                                                            {"`playlist_id` = ?", {playlistID}});
    EXPECT_TRUE(items);
    std::vector<std::string> out;
    for (const auto& i : *items) out.push_back(i.MediaID + ":" + std::to_string(i.Position));
    // Compares the part after the colon as a number. As text, position 10 would sort before 2, and
    // the forty-item test below would see the wrong order.
    std::ranges::sort(out, [](const std::string& a, const std::string& b) {
      auto pa = std::stoi(a.substr(a.find(':') + 1)), pb = std::stoi(b.substr(b.find(':') + 1));
      return pa != pb ? pa < pb : a < b;
    });
    return out;
  }
  std::vector<std::string> itemTitles(const Answer& a) {
    std::vector<std::string> titles;
    // The parsed body is kept in a local because the loop runs over a part of it; looping over
    // a.json()["items"] directly would leave a reference into a destroyed temporary. A null list
    // gives no titles.
    Json body = a.json();
    for (const auto& m : body["items"]) titles.push_back(m["title"]);
    return titles;
  }
};

TEST_F(Playlists, CreateAnswersTheRecord) {
  auto p = create("Weekend", true, alice_tok_);
  EXPECT_EQ(p["user_id"], alice_.ID);
  EXPECT_EQ(p["name"], "Weekend");
  EXPECT_EQ(p["is_public"], true);
  EXPECT_EQ(p["id"].get<std::string>().size(), 36u);
  std::vector<std::string> keys;
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  // Pins the order of the fields as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "created_at", "updated_at", "user_id", "name", "is_public"}));
  EXPECT_EQ(create("Private", false, alice_tok_)["is_public"], false);
}

TEST_F(Playlists, BadBodiesAreRefused) {
  const char* bodies[] = {"", "{", R"({"is_public":true})", R"({"name":""})", R"({"name":7})",
                          R"({"name":"x","is_public":"yes"})"};
  for (const char* body : bodies) {
    auto a = call("POST", "/api/playlists", body, alice_tok_);
    EXPECT_EQ(a.status, 400) << body;
    // value() falls back to an empty string, so an absent "error" fails in the same way as an
    // empty one.
    EXPECT_FALSE(a.json().value("error", "").empty()) << body << " -> " << a.body;
  }
  EXPECT_EQ(count("playlists"), 0);

  // The playlist exists and belongs to the caller, which leaves the body as the only reason for a
  // refusal.
  auto p = create("List", false, alice_tok_);
  for (const char* body : {"", R"({})", R"({"media_id":""})", R"({"media_id":1})"}) {
    auto a = call("POST", "/api/playlists/" + p["id"].get<std::string>() + "/items", body, alice_tok_);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_FALSE(a.json().value("error", "").empty()) << body;
  }
  EXPECT_EQ(count("playlist_items"), 0);
}

TEST_F(Playlists, ListHoldsOnlyTheCallersOwnNewestFirst) {
  auto first = create("First", false, alice_tok_);
  auto second = create("Second", true, alice_tok_);
  // Being public lets others read a playlist by its id, but doesn't put it in their lists.
  create("Bob's public", true, bob_tok_);
  auto a = call("GET", "/api/playlists", "", alice_tok_);
  ASSERT_EQ(a.status, 200);
  auto items = a.json()["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], second["id"]);
  EXPECT_EQ(items[1]["id"], first["id"]);
  // The administrator may open anyone's playlist, yet the list still holds only the caller's own.
  // With none, it is an empty array, not null.
  EXPECT_EQ(call("GET", "/api/playlists", "", root_tok_).body, R"({"items":[]})");
}

TEST_F(Playlists, ReadingFollowsOwnerOrAdministratorUnlessPublic) {
  const std::string priv = create("Private", false, alice_tok_)["id"];
  const std::string pub = create("Public", true, alice_tok_)["id"];
  struct Case {
    std::string playlist;
    std::string* token;
    int status;
  };
  // Of the six pairs only Bob on the private playlist is refused. The administrator passes on
  // both, and on the public one everybody does.
  const Case cases[] = {
      {priv, &alice_tok_, 200}, {priv, &bob_tok_, 403}, {priv, &root_tok_, 200},
      {pub, &alice_tok_, 200},  {pub, &bob_tok_, 200},  {pub, &root_tok_, 200},
  };
  for (const auto& c : cases) {
    auto a = call("GET", "/api/playlists/" + c.playlist, "", *c.token);
    EXPECT_EQ(a.status, c.status) << c.playlist << " " << a.body;
    if (c.status == 403) {
      // This refusal has only an error text, unlike the permission filter's answer in
      // playback_token_test.cpp, which carries a code and a message.
      EXPECT_EQ(a.body, R"({"error":"forbidden"})");
    } else {
      EXPECT_EQ(a.json()["playlist"]["id"], c.playlist);
    }
  }
}

TEST_F(Playlists, ChangesAreTheOwnersOrAnAdministratorsEvenWhenPublic) {
  auto film = addMedia("Film");
  const std::string pub = create("Public", true, alice_tok_)["id"];
  // Bob may read it but not change it.
  EXPECT_EQ(add(pub, film.ID, bob_tok_).body, R"({"error":"forbidden"})");
  // The same request is sent twice, once for its body and once for its status. The count of zero
  // below covers both attempts.
  EXPECT_EQ(add(pub, film.ID, bob_tok_).status, 403);
  EXPECT_EQ(count("playlist_items"), 0);

  ASSERT_EQ(add(pub, film.ID, alice_tok_).status, 204);
  // Adding a film that is already listed makes a second item. Two items are needed here: Bob's
  // refused removal must leave both, and the administrator's single removal must take both.
  ASSERT_EQ(add(pub, film.ID, root_tok_).status, 204);
  auto denied = remove(pub, film.ID, bob_tok_);
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(positions(pub).size(), 2u);
  auto deleteByBob = call("DELETE", "/api/playlists/" + pub, "", bob_tok_);
  EXPECT_EQ(deleteByBob.status, 403);
  EXPECT_EQ(deleteByBob.body, R"({"error":"forbidden"})");
  // Shows that the refused deletion left the playlist in place, still readable by Bob because it
  // is public.
  EXPECT_EQ(call("GET", "/api/playlists/" + pub, "", bob_tok_).status, 200);

  auto removed = remove(pub, film.ID, root_tok_);
  EXPECT_EQ(removed.status, 204);
  EXPECT_TRUE(removed.body.empty());
  EXPECT_TRUE(positions(pub).empty());  // every item of the record goes
  auto deleted = call("DELETE", "/api/playlists/" + pub, "", root_tok_);
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(call("GET", "/api/playlists/" + pub, "", alice_tok_).status, 404);
}

TEST_F(Playlists, PositionsCountLiveItemsAndAreNotRenumbered) {
  auto a = addMedia("A", "", 1), b = addMedia("B", "", 2), c = addMedia("C", "", 3), d = addMedia("D", "", 4);
  const std::string id = create("Mix", false, alice_tok_)["id"];
  for (const auto* m : {&a, &b, &c}) ASSERT_EQ(add(id, m->ID, alice_tok_).status, 204);
  EXPECT_EQ(positions(id), (std::vector<std::string>{a.ID + ":1", b.ID + ":2", c.ID + ":3"}));

  ASSERT_EQ(remove(id, b.ID, alice_tok_).status, 204);
  // A new position is the number of live items plus one. After B is removed, A at 1 and C at 3 are
  // left, so D gets 2 + 1 = 3 and shares that place with C. Neither the gap nor the tie is
  // repaired.
  ASSERT_EQ(add(id, d.ID, alice_tok_).status, 204);
  auto got = positions(id);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], a.ID + ":1");
  std::vector<std::string> tied{got[1], got[2]};
  // Which of the tied items comes first depends on their ids, which aren't known in advance, so
  // both sides are sorted before they are compared.
  std::ranges::sort(tied);
  std::vector<std::string> want{c.ID + ":3", d.ID + ":3"};
  std::ranges::sort(want);
  EXPECT_EQ(tied, want);

  auto detail = call("GET", "/api/playlists/" + id, "", alice_tok_);
  auto titles = itemTitles(detail);
  ASSERT_EQ(titles.size(), 3u);
  EXPECT_EQ(titles[0], "A");
  // A is certain to be first, but the order of C and D is left open, so only the set of titles is
  // checked.
  std::ranges::sort(titles);
  EXPECT_EQ(titles, (std::vector<std::string>{"A", "C", "D"}));

  // Removing a record that is not listed changes nothing and is no error.
  EXPECT_EQ(remove(id, b.ID, alice_tok_).status, 204);
  EXPECT_EQ(positions(id).size(), 3u);
}

// Since a position comes from counting the live items, two additions that count at the same moment
// would both store the same number. Forty requests from eight threads show that counting and
// inserting act as one step for a playlist.
TEST_F(Playlists, AdditionsAtTheSameTimeGetDistinctPositions) {
  constexpr int kThreads = 8, kEach = 5;
  auto m = addMedia("A", "", 1);
  const std::string id = create("Party", false, alice_tok_)["id"];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(add(id, m.ID, alice_tok_).status, 204);
    });
  // Joined before the items are read, so all forty additions are in, and before the locals
  // captured by reference go out of scope.
  for (auto& t : threads) t.join();
  auto got = positions(id);
  ASSERT_EQ(got.size(), size_t(kThreads * kEach));
  // Positions must run from 1 to 40 without a gap or a repeat: got[0] ends in ":1" and got[39] in
  // ":40".
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], m.ID + ":" + std::to_string(i + 1));
}

TEST_F(Playlists, ItemsInOrderWithRepeatsAndWithoutRecordsThatAreGone) {
  auto a = addMedia("A", "", 2), b = addMedia("B", "", 1);
  const std::string id = create("Mix", false, alice_tok_)["id"];
  // A playlist without items answers null. Once it has items, but all their records are gone, the
  // answer is an empty array, as the end of this test shows. Clients have to accept both.
  EXPECT_EQ(call("GET", "/api/playlists/" + id, "", alice_tok_).json()["items"], Json(nullptr));

  // Adding doesn't check that the record exists, so the unknown id gets a 204 too. It is left out
  // on reading: four items are stored and three titles come back.
  for (const std::string& m : {b.ID, a.ID, b.ID, std::string("never-stored")}) ASSERT_EQ(add(id, m, alice_tok_).status, 204);
  auto detail = call("GET", "/api/playlists/" + id, "", alice_tok_);
  ASSERT_EQ(detail.status, 200);
  EXPECT_EQ(itemTitles(detail), (std::vector<std::string>{"B", "A", "B"}));
  auto body = detail.json();
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"playlist", "items"}));

  // One trashed record takes both of its appearances out of the answer.
  trash(b);
  EXPECT_EQ(itemTitles(call("GET", "/api/playlists/" + id, "", alice_tok_)), std::vector<std::string>{"A"});
  trash(a);
  EXPECT_EQ(call("GET", "/api/playlists/" + id, "", alice_tok_).json()["items"], Json::array());
}

TEST_F(Playlists, UnknownOrDeletedPlaylistAnswers404) {
  auto film = addMedia("Film");
  const std::string gone = create("Gone", false, alice_tok_)["id"];
  ASSERT_EQ(add(gone, film.ID, alice_tok_).status, 204);
  ASSERT_EQ(call("DELETE", "/api/playlists/" + gone, "", alice_tok_).status, 204);
  // positions() sees live items only, while count() at the end also includes soft-deleted rows,
  // which is why the two differ.
  EXPECT_EQ(positions(gone).size(), 0u);  // its items went first

  for (const std::string& id : {std::string("no-such-playlist"), gone}) {
    // Each request would succeed on a live playlist: the film exists, the first three calls come
    // from the owner and the last from an administrator. Only the playlist itself can cause the
    // 404.
    const Answer answers[] = {
        call("GET", "/api/playlists/" + id, "", alice_tok_),
        add(id, film.ID, alice_tok_),
        remove(id, film.ID, alice_tok_),
        call("DELETE", "/api/playlists/" + id, "", root_tok_),
    };
    for (const auto& a : answers) {
      EXPECT_EQ(a.status, 404) << id << " " << a.body;
      EXPECT_EQ(a.body, R"({"error":"record not found"})");
    }
  }
  // The one row dates from before the deletion, so the two refused additions in the loop stored
  // nothing.
  EXPECT_EQ(count("playlist_items"), 1);  // the soft-deleted item only
}

}  // namespace
}  // namespace corvanta::apitest
