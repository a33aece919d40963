// The assistant's routes against a recording stand-in for a chat-completions service: the exact
// request, how replies become a search intent or a list of titles, remote failures, the
// assistant switched off (no request at all), and the can_use_ai flag.
#include "api/playback_fixture.h"
#include "service/ai.h"
#include "service/permission_svc.h"
#include "service/playback.h"
#include "support/fake_http_service.h"

namespace corvanta::apitest {
namespace {

using corvanta::testing::FakeHttpService;

// A chat-completions answer whose reply is `content`.
std::string completion(const std::string& content) {
  Json body = Json::parse(R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant"}}]})");
  // Assigning through the JSON object escapes the quotes and line breaks in content, which is
  // often JSON text itself and would break a body joined by hand.
  body["choices"][0]["message"]["content"] = content;
  return body.dump();
}

// Runs the routes against a local chat service whose next answer is set with reply(). Alice may
// use the assistant and bob may not, which the flag test relies on.
class Assistant : public PlaybackApiTest {
 protected:
  void SetUp() override {
    PlaybackApiTest::SetUp();
    chat_.setResponder([this](http::Ctx& c) {
      // Takes the same lock as reply(), so a request sees a status and body that belong together.
      std::lock_guard lk(mu_);
      c.data(status_, "application/json", answer_);
    });
    cfg_.AI.Enabled = true;
    cfg_.AI.APIKey = "sk-chat-secret";
    cfg_.AI.Model = "test-model";
    cfg_.AI.Provider = "local";
    // The extra slashes are deliberate: the request must still arrive at /v1/chat/completions.
    cfg_.AI.APIBase = chat_.baseUrl() + "/v1//";
    // Settings are changed before rebuild() so that the services under test run with them; tests
    // that alter cfg_ later must call it again.
    rebuild();
    ASSERT_TRUE(svc_->Permission.Update(Context::background(), alice_.ID, {{"can_use_ai", true}}));
  }
  // Status 200 wraps content as a chat reply. To send a malformed body with a success status,
  // tests pass 299, which is still in the 2xx range but leaves content unwrapped.
  void reply(const std::string& content, int status = 200) {
    std::lock_guard lk(mu_);
    status_ = status;
    answer_ = status == 200 ? completion(content) : content;  // other statuses answer content as it is
  }
  Answer search(const std::string& query) {
    return callJSON("POST", "/api/ai/search", Json{{"query", query}}, alice_tok_);
  }

  FakeHttpService chat_;
  // Guards status_ and answer_, which the responder reads and reply() writes.
  std::mutex mu_;
  int status_ = 200;
  std::string answer_;
};

TEST_F(Assistant, SendsTheExactRequest) {
  reply(R"({"query":"Interstellar"})");
  // The title matches the query in the reply and not the words typed, so finding it proves that
  // the search ran on the intent.
  addMedia("Interstellar");
  auto a = search("space film <2014> & more");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json()["intent"], Json::parse(R"({"query":"Interstellar"})"));
  ASSERT_EQ(a.json()["items"].size(), 1u);
  EXPECT_EQ(a.json()["items"][0]["title"], "Interstellar");

  auto sent = chat_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/v1/chat/completions");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-chat-secret");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].body,
            R"({"messages":[{"content":"You are a media-library search assistant. Read the user's query and output a )"
            R"(JSON object with the keys: query (string), year (int, optional), genre (string, optional), type )"
            R"((movie|tv|anime|music, optional), sort (recent|rating|random, optional), language (zh|en, optional). )"
            R"(Respond with JSON only, no commentary.","role":"system"},{"content":"space film \u003c2014\u003e \u0026 more",)"
            R"("role":"user"}],"model":"test-model","temperature":0.2})");
  // The key belongs in the Authorization header and must not reach the log.
  EXPECT_EQ(log_->text().find("sk-chat-secret"), std::string::npos);
}

TEST_F(Assistant, RepliesBecomeIntents) {
  // Each case pairs a reply with the intent it must give. Unknown keys are dropped, key names
  // match in any case, and an empty query is filled with the caller's words. A reply that does not
  // parse cleanly becomes the query as a whole, trimmed, and a code fence is not unwrapped. Fields
  // that did parse survive this: with year given as the string "2009" and genre "drama", the year
  // is lost, the genre stays, and the query is the full reply text.
  struct Case {
    const char* reply;
    const char* intent;
  } cases[] = {
      {R"({"query":"Up","year":2009,"genre":"animation","type":"movie","sort":"rating","language":"en","x":1})",
       R"({"query":"Up","year":2009,"genre":"animation","type":"movie","sort":"rating","language":"en"})"},
      {"```json\n{\"query\":\"Up\"}\n```", R"({"query":"```json\n{\"query\":\"Up\"}\n```"})"},
      {R"({"query":"","year":2014})", R"({"query":"raw words","year":2014})"},
      {R"({"query":"Up","year":"2009"})", R"({"query":"{\"query\":\"Up\",\"year\":\"2009\"}"})"},
      {R"({"year":"2009","genre":"drama"})", R"({"query":"{\"year\":\"2009\",\"genre\":\"drama\"}","genre":"drama"})"},
      {R"({"QUERY":"Up"})", R"({"query":"Up"})"},
      {"  just a title  ", R"({"query":"just a title"})"},
      {"[1,2]", R"({"query":"[1,2]"})"},
  };
  for (const auto& c : cases) {
    reply(c.reply);
    auto a = search("raw words");
    ASSERT_EQ(a.status, 200) << c.reply;
    EXPECT_EQ(a.json()["intent"], Json::parse(c.intent)) << c.reply;
    // No media was added, and an empty result is null in the answer, not an empty array.
    EXPECT_TRUE(a.json()["items"].is_null()) << c.reply;
  }
}

TEST_F(Assistant, RemoteFailuresAnswer500) {
  // The remote body is trimmed and put after its status, giving "ai 503: model overloaded".
  reply(" model overloaded \n", 503);
  auto a = search("x");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.json(), Json::parse(R"({"error":"ai 503: model overloaded"})"));
  // An empty choices array and a missing one must give the same error.
  for (const char* answer : {R"({"choices":[]})", R"({"id":"x"})"}) {
    reply(answer, 299);
    EXPECT_EQ(search("x").json(), Json::parse(R"({"error":"ai: empty completion"})")) << answer;
  }
  reply("not json", 299);
  EXPECT_EQ(search("x").status, 500);
  EXPECT_EQ(callJSON("POST", "/api/ai/search", Json{{"query", ""}}, alice_tok_).status, 400);
  EXPECT_EQ(call("POST", "/api/ai/search", "", alice_tok_).status, 400);
}

TEST_F(Assistant, RecommendsFromTheCallersHistory) {
  auto first = addMedia("First Film", "", 1);
  // A title of spaces has nothing to tell the assistant, so it must be left out of the prompt
  // although it was watched.
  auto blank = addMedia("   ", "", 2);
  auto second = addMedia("Second Film", "", 3);
  for (const auto* m : {&first, &blank, &second})
    ASSERT_TRUE(svc_->Playback.RecordProgress(Context::background(), alice_.ID, m->ID, 1000, 100000));
  // Mixes three quote styles, uneven spacing and empty entries; just the three names may remain.
  reply(R"("Alien", 'Heat'  ,`Ran`,, ,)");
  auto a = call("GET", "/api/ai/recommend", "", alice_tok_);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json(), Json::parse(R"({"titles":["Alien","Heat","Ran"]})"));
  auto sent = Json::parse(chat_.requests().at(0).body);
  EXPECT_EQ(sent["messages"][0]["content"],
            "You are a film / TV recommendation assistant. Reply with 8 comma-separated titles only, no commentary, "
            "in the same language as the input.");
  const std::string user = sent["messages"][1]["content"];
  // Either order passes, because the records are made in quick succession and the test does not
  // fix how they are sorted.
  EXPECT_TRUE(user == "I recently watched: Second Film; First Film" || user == "I recently watched: First Film; Second Film")
      << user;

  // With every watched record gone there is nothing to ask about.
  chat_.clearRequests();
  // The blank-titled item stays in the history, so this also shows that it alone does not cause a
  // request.
  trash(first);
  trash(second);
  EXPECT_EQ(call("GET", "/api/ai/recommend", "", alice_tok_).json(), Json::parse(R"({"titles":null})"));
  EXPECT_TRUE(chat_.requests().empty());
}

TEST_F(Assistant, SwitchedOffSearchesTheRawQueryWithoutARequest) {
  // A key made of spaces counts as no key, so the assistant reports itself disabled although
  // Enabled is still true.
  cfg_.AI.APIKey = "   ";
  rebuild();
  addMedia("Plain Title");
  auto status = call("GET", "/api/ai/status", "", bob_tok_);
  EXPECT_EQ(status.body, R"({"enabled":false,"provider":"local","model":"test-model"})");
  auto a = search("Plain");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.json()["intent"], Json::parse(R"({"query":"Plain"})"));
  EXPECT_EQ(a.json()["items"].size(), 1u);
  EXPECT_EQ(call("GET", "/api/ai/recommend", "", alice_tok_).json(), Json::parse(R"({"titles":null})"));
  EXPECT_TRUE(chat_.requests().empty());
}

TEST_F(Assistant, FlagGuardsSearchAndRecommendations) {
  // The status route is open to bob, who lacks the flag; the two routes below are not.
  EXPECT_EQ(call("GET", "/api/ai/status", "", bob_tok_).json()["enabled"], true);
  for (auto [method, path] : {std::pair{"POST", "/api/ai/search"}, {"GET", "/api/ai/recommend"}}) {
    auto a = call(method, path, R"({"query":"x"})", bob_tok_);
    EXPECT_EQ(a.status, 403) << path;
    EXPECT_EQ(a.body, R"({"code":40301,"message":"forbidden"})") << path;
  }
  // The refusal comes before the chat service is contacted.
  EXPECT_TRUE(chat_.requests().empty());
}

TEST(AssistantText, TitlesAreSplitTrimmedAndUnquoted) {
  // The split ignores quotes, so "A, B" gives two titles; each piece is then trimmed and loses its
  // stray quote. A piece that is just a quote ends up empty and is dropped.
  EXPECT_EQ(service::splitTitles(R"( "A, B" , 'C'  ,`D`, " ,, E)"),
            (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  EXPECT_TRUE(service::splitTitles(" , ,").empty());
  // Spaces are trimmed before the quotes come off and not again after, so those inside the quotes
  // stay.
  EXPECT_EQ(service::splitTitles(R"(' spaced ')"), (std::vector<std::string>{" spaced "}));
}

}  // namespace
}  // namespace corvanta::apitest
