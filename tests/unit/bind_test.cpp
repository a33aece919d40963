// JSON binding: decoding into variables of each kind, and the rule messages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/http/bind.h"

namespace corvanta::http {
namespace {

// Checks a Binder against JSON bodies: what lands in the bound variables, and the exact error text
// when decoding or a rule refuses a body. Most checks go through bindMessage, which turns success
// into an empty string, so one table can list accepted and refused bodies side by side. A Binder
// holds pointers to the test's own variables, which therefore have to outlive the bind call. The
// last test also calls json::parse directly, to tell the nesting limit apart from binding.
std::string bindMessage(Binder b, std::string_view body) {
  auto st = b.bind(body);
  return st ? "" : st.error().message();
}

TEST(Bind, DecodesEveryKind) {
  // Starts non-empty so that reading "t" afterwards proves an overwrite.
  std::string text = "keep";
  std::optional<std::string> opt, absent;
  bool flag = false;
  int64_t n = 0;
  double d = 0;
  std::vector<std::string> list;
  std::map<std::string, bool> flags;
  std::map<std::string, std::string> texts;
  std::optional<bool> sent, notSent;
  json::Json raw;
  auto st = Binder("req")
                .field("text", &text)
                .field("opt", &opt)
                .field("absent", &absent)
                .field("flag", &flag)
                .field("n", &n)
                .field("d", &d)
                .field("list", &list)
                .field("flags", &flags)
                .field("texts", &texts)
                .field("sent", &sent)
                .field("not_sent", &notSent)
                .field("raw", &raw)
                .bind(R"({"text":"t","opt":"","flag":true,"n":-7,"d":2.5,"list":["a","b"],
                          "flags":{"x":true,"y":false},"texts":{"b":"2","a":"1"},"sent":false,
                          "raw":{"any":[1]},"unknown":1})");
  // Success here also shows that the key "unknown", which has no field, is accepted.
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(text, "t");
  // An empty text that was sent engages the optional, while the key that was not sent leaves
  // absent disengaged.
  EXPECT_EQ(opt, std::optional<std::string>(""));
  EXPECT_FALSE(absent);
  EXPECT_TRUE(flag);
  EXPECT_EQ(n, -7);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(flags, (std::map<std::string, bool>{{"x", true}, {"y", false}}));
  // The body lists b before a; the map orders its keys, so the order sent does not matter.
  EXPECT_EQ(texts, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  // Comparing with an engaged false fails for a disengaged optional, which keeps "sent as false"
  // apart from "not sent".
  EXPECT_EQ(sent, std::optional<bool>(false));
  EXPECT_FALSE(notSent);
  EXPECT_EQ(json::dump(raw), R"({"any":[1]})");
}

// Null is accepted for a field and writes nothing, so a plain string keeps its old value and an
// optional stays disengaged.
TEST(Bind, NullLeavesTheVariableAlone) {
  std::string text = "keep";
  std::optional<std::string> opt;
  ASSERT_TRUE(Binder("req").field("text", &text).field("opt", &opt).bind(R"({"text":null,"opt":null})"));
  EXPECT_EQ(text, "keep");
  EXPECT_FALSE(opt);
  // Null as the whole body binds too, unlike the array and the string that DecoderMessages sees
  // refused.
  ASSERT_TRUE(Binder("req").field("text", &text).bind("null"));
}

TEST(Bind, DecoderMessages) {
  std::string s;
  int64_t n = 0;
  std::map<std::string, bool> m;
  std::map<std::string, std::string> t;
  std::vector<std::string> l;
  std::optional<bool> b;
  // A refused field is named by its path from the Binder's name, as in req.n, with the kind of
  // JSON found and the type wanted. For maps and lists the kind is that of the container:
  // {"m":{"a":1}} reports an object, not the number inside it. 18446744073709551615 is 2^64 - 1, a
  // whole number but too large for int64_t.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF"},
      {" \r\n\t", "EOF"},
      {"[1]", "cannot unmarshal array into req"},
      {"\"x\"", "cannot unmarshal string into req"},
      {R"({"s":1})", "cannot unmarshal number into req.s of type string"},
      {R"({"n":"1"})", "cannot unmarshal string into req.n of type integer"},
      {R"({"n":1.5})", "cannot unmarshal number into req.n of type integer"},
      {R"({"n":18446744073709551615})", "cannot unmarshal number into req.n of type integer"},
      {R"({"m":{"a":1}})", "cannot unmarshal object into req.m of type object of bools"},
      {R"({"l":["a",2]})", "cannot unmarshal array into req.l of type array of strings"},
      {R"({"t":{"a":true}})", "cannot unmarshal object into req.t of type object of strings"},
      {R"({"t":["a"]})", "cannot unmarshal array into req.t of type object of strings"},
      {R"({"b":"yes"})", "cannot unmarshal string into req.b of type bool"},
  };
  // The variables are shared by all cases, which is harmless because just the message is compared.
  for (const auto& [body, msg] : cases)
    EXPECT_EQ(bindMessage(Binder("req").field("s", &s).field("n", &n).field("m", &m).field("t", &t).field("l", &l).field(
                              "b", &b),
                          body),
              msg)
        << body;
  // t was the target of two refused bodies above; a good one must still leave exactly its own two
  // entries.
  ASSERT_EQ(bindMessage(Binder("req").field("t", &t), R"({"t":{"b":"2","a":"1"}})"), "");
  EXPECT_EQ(t, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  // The body breaks off after the colon. Just the start of the message is compared, so the
  // parser's details may vary.
  std::string parse = bindMessage(Binder("req").field("s", &s), "{\"s\":");
  EXPECT_TRUE(parse.starts_with("parse error")) << parse;
}

TEST(Bind, RuleMessages) {
  // Takes the targets as pointers so that each case can bind into strings of its own.
  auto reg = [](std::string* user, std::string* pass) {
    return Binder("registerReq").field("username", user, {required()}).field("password", pass, {required(), min(6)});
  };
  const std::string userReq =
      "Key: 'registerReq.Username' Error:Field validation for 'Username' failed on the 'required' tag";
  const std::string passReq =
      "Key: 'registerReq.Password' Error:Field validation for 'Password' failed on the 'required' tag";
  const std::string passMin =
      "Key: 'registerReq.Password' Error:Field validation for 'Password' failed on the 'min' tag";
  // Messages come in the order the fields were declared, joined by a newline. With min(6),
  // "123456" passes and "12345" fails. A missing username gives the same message as an empty one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"username":"bob","password":"123456"})", ""},
      {R"({"username":"bob","password":"12345"})", passMin},
      // Characters, not bytes: six two-byte letters pass, five do not.
      {R"({"username":"bob","password":"ääääää"})", ""},
      {R"({"username":"bob","password":"äääää"})", passMin},
      {R"({"username":"","password":""})", userReq + "\n" + passReq},  // required stops a field's rules
      {R"({"password":"123456"})", userReq},
      {"{}", userReq + "\n" + passReq},
  };
  for (const auto& [body, msg] : cases) {
    // Fresh for each body: a name left over from an earlier case could satisfy required when the
    // key is missing.
    std::string u, p;
    EXPECT_EQ(bindMessage(reg(&u, &p), body), msg) << body;
  }
}

TEST(Bind, OtherRulesAndNames) {
  std::string role;
  std::optional<std::string> opt;
  int64_t n = 0;
  bool b = false;
  std::map<std::string, bool> m;
  auto roles = [&] { return Binder("r").field("role_name", &role, {oneOf({"admin", "user"})}); };
  EXPECT_EQ(bindMessage(roles(), R"({"role_name":"user"})"), "");
  // The message uses the camel form of the key, role_name becoming RoleName.
  EXPECT_EQ(bindMessage(roles(), R"({"role_name":"owner"})"),
            "Key: 'r.RoleName' Error:Field validation for 'RoleName' failed on the 'oneof' tag");
  // named() replaces the name that would otherwise be derived from the key "x".
  std::string unset;
  EXPECT_EQ(bindMessage(Binder("r").field("x", &unset, {required()}).named("Custom"), "{}"),
            "Key: 'r.Custom' Error:Field validation for 'Custom' failed on the 'required' tag");
  // An absent optional text is judged by required only.
  EXPECT_EQ(bindMessage(Binder("r").field("o", &opt, {min(3)}), "{}"), "");
  EXPECT_NE(bindMessage(Binder("r").field("o", &opt, {min(3)}), R"({"o":"ab"})"), "");
  // For an optional, required asks for presence alone: absent fails, but the empty text on the
  // next line passes, although a plain string fails when empty.
  EXPECT_NE(bindMessage(Binder("r").field("o", &opt, {required()}), "{}"), "");
  EXPECT_EQ(bindMessage(Binder("r").field("o", &opt, {required()}), R"({"o":""})"), "");
  // Numbers compare by value; required means non-zero / true / present.
  EXPECT_NE(bindMessage(Binder("r").field("n", &n, {min(10)}), R"({"n":9})"), "");
  // 20 passes both rules: it is at least 10, and it matches the choice written as the text "20".
  EXPECT_EQ(bindMessage(Binder("r").field("n", &n, {min(10), oneOf({"10", "20"})}), R"({"n":20})"), "");
  EXPECT_NE(bindMessage(Binder("r").field("n", &n, {required()}), R"({"n":0})"), "");
  EXPECT_NE(bindMessage(Binder("r").field("b", &b, {required()}), R"({"b":false})"), "");
  // An empty map that was sent counts as present; null on the next line does not.
  EXPECT_EQ(bindMessage(Binder("r").field("m", &m, {required()}), R"({"m":{}})"), "");
  EXPECT_NE(bindMessage(Binder("r").field("m", &m, {required()}), R"({"m":null})"), "");
  // For a map, min looks at the number of entries: {} has 0, which is below 1.
  EXPECT_NE(bindMessage(Binder("r").field("m", &m, {min(1)}), R"({"m":{}})"), "");
}

TEST(Bind, CamelNames) {
  EXPECT_EQ(camelName("old_password"), "OldPassword");
  EXPECT_EQ(camelName("refresh_token"), "RefreshToken");
  EXPECT_EQ(camelName("key"), "Key");
}

}  // namespace
}  // namespace corvanta::http

namespace corvanta::http {
namespace {

TEST(Bind, DeclaredSizesCountCharactersAndControlCharactersAreRefused) {
  auto name = [](std::string* out) { return Binder("registerReq").field("username", out, {required(), max(4), noControl()}); };
  const std::string maxMsg = "Key: 'registerReq.Username' Error:Field validation for 'Username' failed on the 'max' tag";
  const std::string ctlMsg =
      "Key: 'registerReq.Username' Error:Field validation for 'Username' failed on the 'printable' tag";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"username":"abcd"})", ""},
      {R"({"username":"abcde"})", maxMsg},
      {R"({"username":"äöüß"})", ""},  // four characters, eight bytes
      {R"({"username":"n\u0000ad"})", ctlMsg},
      {R"({"username":"a\tb"})", ctlMsg},
      {R"({"username":"a\u007fb"})", ctlMsg},
  };
  for (const auto& [body, msg] : cases) {
    std::string user;
    EXPECT_EQ(bindMessage(name(&user), body), msg) << body;
  }
}

TEST(Bind, DeepNestingIsRefusedBeforeParsing) {
  json::Json j;
  // Both texts are closed properly below, so depth alone decides: 65 levels are refused and 64 are
  // accepted.
  std::string deep(65, '['), ok(64, '[');
  deep += std::string(65, ']');
  ok += std::string(64, ']');
  EXPECT_EQ(bindMessage(Binder("req").field("x", &j), deep), "json: nesting deeper than 64 levels");
  // 1 << 20 is 1048576 brackets, none of them closed. Getting the nesting message instead of a
  // parse error shows that depth is judged first.
  EXPECT_EQ(bindMessage(Binder("req").field("x", &j), std::string(1 << 20, '[')), "json: nesting deeper than 64 levels");
  EXPECT_TRUE(json::parse(ok));
  // Brackets inside strings do not count.
  EXPECT_TRUE(json::parse("{\"s\":\"" + std::string(1000, '[') + "\\\"[\"}"));
}

}  // namespace
}  // namespace corvanta::http
