// Malformed request bodies on every route that reads one: each gets its route's binding
// refusal (400, plain {"error"} for closures, the 40001 envelope for handler objects), no
// server error, and nothing is written.
#include "api/api_fixture.h"

namespace corvanta::apitest {
namespace {

enum class Shape { Plain, Envelope };

struct BodyRoute {
  const char* method;
  const char* path;  // ":id" is replaced by a real user id
  bool admin;        // needs the administrator's token (else the user's; open routes ignore it)
  Shape shape;
  const char* envelopeMessage;
  const char* wrongType;  // a body with a value of the wrong kind
};

// Each route here is tried with every malformed body and then with its own wrongType. The message
// is empty for Plain routes because only the Envelope check reads it. For permissions, null counts
// as a wrong kind of value.
const BodyRoute kRoutes[] = {
    {"POST", "/api/auth/login", false, Shape::Plain, "", R"({"username":["a"],"password":"x"})"},
    {"POST", "/api/auth/register", false, Shape::Plain, "", R"({"username":"a","password":123456})"},
    {"POST", "/api/auth/refresh", false, Shape::Envelope, "refresh_token required", R"({"refresh_token":{}})"},
    {"PATCH", "/api/me", false, Shape::Plain, "", R"({"email":true})"},
    {"POST", "/api/me/password", false, Shape::Plain, "", R"({"old_password":1,"new_password":"abcdefg"})"},
    {"PATCH", "/api/admin/users/:id/role", true, Shape::Plain, "", R"({"role":["admin"]})"},
    {"PUT", "/api/admin/settings", true, Shape::Plain, "", R"({"key":"a","value":5})"},
    {"PUT", "/api/admin/users/:id/permissions", true, Shape::Envelope, "invalid request",
     R"({"permissions":{"can_cast":null}})"},
};

std::vector<std::string> malformedBodies() {
  // These fail for different reasons: cut-off text, valid JSON that is not an object, data after
  // the object, broken UTF-8, syntax that JSON lacks, a number too large for a double, and a raw
  // zero byte inside a string. That last body needs its length of 9 spelled out, or the text would
  // end at the zero.
  return {
      "{",
      "{\"a\":",
      "[]",
      "\"text\"",
      "123",
      "true",
      "{}garbage",
      "{\"k\":\"v\"} {\"k\":\"v\"}",
      "\xff\xfe{}",
      "{\"username\":\"\xc3\x28\"}",
      "{\"username\":\"a\",}",
      "{'username':'a'}",
      std::string(5000, '[') + std::string(5000, ']'),  // deep nesting, within the sign-in body limit
      "{\"n\":1e999999}",
      std::string("{\"a\":\"\0\"}", 9),
  };
}

class BadInput : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    admin_ = makeUser("root", "admin");
    user_ = makeUser("alice");
  }
  // Row counts reveal inserts and deletes; changes made in place to a user are left to rows().
  std::vector<int64_t> snapshot() {
    return {count("users"), count("settings"), count("user_permissions"), count("refresh_tokens"),
            count("access_logs")};
  }
  std::string rows() {
    std::string out;
    // Ordering by id makes two results comparable as plain text. The loop below reads as many
    // columns as are selected here, so the two must change together.
    auto st = db_->query(Context::background(), "SELECT role, email, password_hash, updated_at FROM users ORDER BY id",
                         {}, [&](const database::Row& r) {
                           for (int i = 0; i < 4; ++i) out += r.text(i) + "|";
                         });
    EXPECT_TRUE(st);
    return out;
  }
  void expectRefusal(const BodyRoute& r, const std::string& body, const std::string& what) {
    std::string path = r.path;
    // Admin routes are aimed at the ordinary user, so a refusal cannot be put down to an unknown
    // ID.
    if (auto at = path.find(":id"); at != std::string::npos) path.replace(at, 3, user_.ID);
    auto a = call(r.method, path, body, tokenFor(r.admin ? admin_ : user_));
    EXPECT_EQ(a.status, 400) << r.method << " " << r.path << " " << what << " " << a.body;
    Json j = a.json();
    if (r.shape == Shape::Plain) {
      // A failed ASSERT leaves only this helper, so the remaining bodies still run. It also
      // protects the next line, which needs "error" to be text.
      ASSERT_TRUE(j.is_object() && j.size() == 1 && j["error"].is_string()) << r.path << " " << what << " " << a.body;
      EXPECT_FALSE(j["error"].get<std::string>().empty());
    } else {
      EXPECT_EQ(j, (Json{{"code", 40001}, {"message", r.envelopeMessage}, {"data", nullptr}})) << r.path << " " << what;
    }
  }
  model::User admin_, user_;
};

TEST_F(BadInput, MalformedBodiesAreRefusedAndWriteNothing) {
  auto before = snapshot();
  auto state = rows();
  for (const auto& r : kRoutes) {
    int i = 0;
    // The number counts from 0 in the order of malformedBodies, so "body #2" is "[]".
    for (const auto& body : malformedBodies()) expectRefusal(r, body, "body #" + std::to_string(i++));
    expectRefusal(r, r.wrongType, "wrong type");
  }
  // Compared once after all routes, so a difference shows that something was written but not which
  // request wrote it.
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(rows(), state);
}

TEST_F(BadInput, DecoderMessagesNameTheProblem) {
  auto empty = call("POST", "/api/auth/login", "");
  // An empty body has its own message, apart from those for broken JSON.
  EXPECT_EQ(empty.json()["error"], "EOF");
  auto wrong = call("POST", "/api/auth/login", R"({"username":["a"],"password":"x"})");
  EXPECT_EQ(wrong.json()["error"], "cannot unmarshal array into loginReq.username of type string");
  auto broken = call("POST", "/api/auth/login", "{\"username\":");
  EXPECT_NE(broken.json()["error"].get<std::string>().find("parse error"), std::string::npos);
  // The JSON library starts its messages with a tag such as "[json.exception.parse_error.101]".
  // The readable part must reach the client without that tag.
  EXPECT_EQ(broken.json()["error"].get<std::string>().find("json.exception"), std::string::npos);
}

}  // namespace
}  // namespace corvanta::apitest
