// Watch history through the router: the completion rule at its edges, one row per user and
// record, the record attached only while it is live, order and limit, and bad bodies.
#include "api/playback_fixture.h"

namespace corvanta::apitest {
namespace {

// Reports go in by POST and are read back by GET with the same user's token, so these tests see
// what a client sees. Only count() looks at the table itself, to tell an overwritten row from a
// second one.
class History : public PlaybackApiTest {
 protected:
  // Sends all three fields each time and hands back the answer unchecked, so the caller decides
  // which status it needs. Bodies with missing or mistyped fields can't be made here; those tests
  // post raw text.
  Answer report(const std::string& mediaID, int64_t positionMs, int64_t durationMs, const std::string& token) {
    Json body = Json::object();
    body["media_id"] = mediaID;
    body["position_ms"] = positionMs;
    body["duration_ms"] = durationMs;
    return call("POST", "/api/history", body.dump(), token);
  }
  // Checks with EXPECT because an ASSERT can't be used in a function that returns a value.
  Json items(const std::string& token) {
    auto a = call("GET", "/api/history", "", token);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()["items"];
  }
};

TEST_F(History, CompletionRuleEdges) {
  struct Case {
    int64_t position, duration;
    bool completed;
  };
  // A row is completed when the duration is above zero and the position is at least duration minus
  // 30,000 ms. For 5,430,000 the limit is 5,400,000, so 5,399,999 fails. For 20,000 the limit is
  // -10,000, so even position 0 passes, which is why zero and negative durations have to be ruled
  // out separately.
  const Case cases[] = {
      {5'400'000, 5'430'000, true},   // exactly 30 s before the end
      {5'399'999, 5'430'000, false},  // one millisecond earlier
      {5'430'000, 5'430'000, true},
      {9'000'000, 5'430'000, true},   // past the end
      {0, 20'000, true},              // shorter than the window: watched from the start
      {0, 0, false},                  // no duration never completes
      {5'000, 0, false},
      {5'000, -1, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Each case has a media id of its own ("0-m", "1-m" and so on). A repeated id would overwrite
    // an earlier row instead of adding one, and list[0] could no longer be tied to the case just
    // reported.
    const std::string media = std::to_string(i) + "-m";
    auto a = report(media, c.position, c.duration, alice_tok_);
    ASSERT_EQ(a.status, 204) << a.body;
    EXPECT_TRUE(a.body.empty());
    auto list = items(alice_tok_);
    ASSERT_FALSE(list.empty());
    const Json& newest = list[0];
    EXPECT_EQ(newest["media_id"], media);
    EXPECT_EQ(newest["position_ms"], c.position);
    EXPECT_EQ(newest["duration_ms"], c.duration);
    EXPECT_EQ(newest["completed"], c.completed) << c.position << " of " << c.duration;
  }
}

TEST_F(History, SecondReportOverwritesTheOneRow) {
  auto film = addMedia("Film");
  // 5,420,000 is past the 5,400,000 limit, so the row starts out completed and the later report
  // has a flag to clear.
  ASSERT_EQ(report(film.ID, 5'420'000, 5'430'000, alice_tok_).status, 204);
  auto first = items(alice_tok_).at(0);
  ASSERT_EQ(first["completed"], true);

  ASSERT_EQ(report(film.ID, 1'000, 5'430'000, alice_tok_).status, 204);
  EXPECT_EQ(count("playback_histories"), 1);
  auto list = items(alice_tok_);
  ASSERT_EQ(list.size(), 1u);
  // An unchanged id and created_at show that the row was updated in place. Deleting and inserting
  // again would also leave one row, but with new values here.
  EXPECT_EQ(list[0]["id"], first["id"]);
  EXPECT_EQ(list[0]["created_at"], first["created_at"]);
  EXPECT_EQ(list[0]["position_ms"], 1000);
  EXPECT_EQ(list[0]["completed"], false);  // rewinding takes the flag back
  EXPECT_GT(list[0]["watched_at"].get<std::string>().size(), 0u);
  // The two reports follow each other directly, so this holds only while timestamps are fine
  // enough to tell two consecutive requests apart.
  EXPECT_NE(list[0]["watched_at"], first["watched_at"]);

  // Another user's report of the same record is a row of its own.
  ASSERT_EQ(report(film.ID, 7, 10, bob_tok_).status, 204);
  EXPECT_EQ(count("playback_histories"), 2);
  EXPECT_EQ(items(alice_tok_).size(), 1u);
  EXPECT_EQ(items(bob_tok_).at(0)["user_id"], bob_.ID);
}

TEST_F(History, MediaAttachedOnlyWhileLiveNewestFirst) {
  auto kept = addMedia("Kept");
  auto binned = addMedia("Binned");
  // A report is accepted for an id that has no record. The order of these three reports also sets
  // the order expected below, newest first.
  ASSERT_EQ(report("never-stored", 1, 2, alice_tok_).status, 204);
  ASSERT_EQ(report(binned.ID, 1, 2, alice_tok_).status, 204);
  ASSERT_EQ(report(kept.ID, 1, 2, alice_tok_).status, 204);
  // Trashed after its report, so the history row already exists and has to outlive the record in
  // the list.
  trash(binned);

  auto list = items(alice_tok_);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["media_id"], kept.ID);
  EXPECT_EQ(list[1]["media_id"], binned.ID);
  EXPECT_EQ(list[2]["media_id"], "never-stored");
  ASSERT_TRUE(list[0].contains("media"));
  EXPECT_EQ(list[0]["media"]["id"], kept.ID);
  EXPECT_EQ(list[0]["media"]["title"], "Kept");
  EXPECT_FALSE(list[1].contains("media"));
  EXPECT_FALSE(list[2].contains("media"));
  // The history row's own fields stay at the top level, "media" last.
  std::vector<std::string> keys;
  // The walk gives the keys in the order of the response, so a moved field fails the test as well
  // as a missing one.
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "created_at", "updated_at", "user_id", "media_id", "position_ms",
                                            "duration_ms", "watched_at", "completed", "media"}));
}

TEST_F(History, AtMostThirtyRows) {
  // The reports run from "0m" to "30m", one more than the list returns. Newest first, "30m" leads,
  // "1m" is the thirtieth and "0m" drops out.
  for (int i = 0; i < 31; ++i) ASSERT_EQ(report(std::to_string(i) + "m", i, 100, alice_tok_).status, 204);
  auto list = items(alice_tok_);
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list[0]["media_id"], "30m");
  EXPECT_EQ(list[29]["media_id"], "1m");
  // Bob has reported nothing, so his list is an empty array, not null, and holds none of Alice's
  // rows.
  EXPECT_EQ(call("GET", "/api/history", "", bob_tok_).body, R"({"items":[]})");
}

TEST_F(History, BadBodiesAreRefusedAndWriteNothing) {
  // In order: no text, broken JSON, a root that isn't an object, an absent id, an empty id, then a
  // wrong type in each field. 1.5 is refused rather than cut to 1.
  const char* bodies[] = {
      "",
      "{",
      "[]",
      R"({"position_ms":1,"duration_ms":2})",
      R"({"media_id":""})",
      R"({"media_id":5})",
      R"({"media_id":"m","position_ms":"12"})",
      R"({"media_id":"m","duration_ms":1.5})",
  };
  for (const char* body : bodies) {
    auto a = call("POST", "/api/history", body, alice_tok_);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_TRUE(a.json().contains("error")) << body << " -> " << a.body;
    EXPECT_FALSE(a.json()["error"].get<std::string>().empty()) << body;
  }
  EXPECT_EQ(count("playback_histories"), 0);
  auto missing = call("POST", "/api/history", R"({"position_ms":1})", alice_tok_);
  // The whole text is compared, including the field name inside it, so a change of wording in the
  // validation fails here.
  EXPECT_EQ(missing.json()["error"],
            "Key: 'progressReq.MediaID' Error:Field validation for 'MediaID' failed on the 'required' tag");
}

}  // namespace
}  // namespace corvanta::apitest
