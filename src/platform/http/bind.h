#pragma once
// JSON request binding: decodes a body into the caller's variables and then checks the field
// rules (required, min=N, oneof), the way every handler reads its request records.
//
//   loginReq req;
//   auto st = http::Binder("loginReq")
//                 .field("username", &req.Username, {http::required()})
//                 .field("password", &req.Password, {http::required()})
//                 .bind(c.body());
//
// Decoding fails first, with the decoder's message: "EOF" for an empty body, the parser's
// message for malformed JSON, "cannot unmarshal <kind> into <record>.<key> of type <type>"
// for a value of the wrong kind. Keys not declared are ignored; a null value leaves the
// variable as it was. Then each field's rules run in order and the first failing rule of a
// field gives the line
//   Key: '<record>.<Field>' Error:Field validation for '<Field>' failed on the '<tag>' tag
// where Field is the key in CamelCase ("old_password" -> "OldPassword"); the lines of several
// failing fields are joined by "\n".
//
// Rules: required means present and not the zero value (non-empty text, true, non-zero
// number, a list or object that is present); min=N means at least N characters (UTF-8 code
// points) for text, a value of at least N for numbers, at least N entries for lists and
// objects; max=N the same bounds from above; printable means no byte below 0x20 and no DEL;
// oneof means the text (or the number written as text) is one of the options. An
// optional text that is absent is checked by required only.
//
// A Binder is a short-lived local: build it, bind once. Not shared between threads.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/json/json.h"

namespace corvanta::http {

struct Rule {
  enum class Kind { Required, Min, Max, OneOf, NoControl };
  Kind kind = Kind::Required;
  int64_t n = 0;
  std::vector<std::string> options;
};

Rule required();
Rule min(int64_t n);
Rule oneOf(std::vector<std::string> options);
// At most N characters for text (the sizes records declare), N for numbers, N entries for lists.
Rule max(int64_t n);
// Text without NUL or other control characters (names, paths, URLs); tag "printable".
Rule noControl();

// The body was empty (or only white space).
inline const Error ErrEmptyBody = Error::named("EOF");

class Binder {
 public:
  explicit Binder(std::string record) : record_(std::move(record)) {}

  Binder& field(std::string key, std::string* out, std::vector<Rule> rules = {});
  Binder& field(std::string key, std::optional<std::string>* out, std::vector<Rule> rules = {});
  Binder& field(std::string key, bool* out, std::vector<Rule> rules = {});
  // Stays empty when the key is absent (or null): for updates that change only what is sent.
  Binder& field(std::string key, std::optional<bool>* out, std::vector<Rule> rules = {});
  Binder& field(std::string key, int64_t* out, std::vector<Rule> rules = {});
  Binder& field(std::string key, double* out, std::vector<Rule> rules = {});
  Binder& field(std::string key, std::vector<std::string>* out, std::vector<Rule> rules = {});
  Binder& field(std::string key, std::map<std::string, bool>* out, std::vector<Rule> rules = {});
  Binder& field(std::string key, std::map<std::string, std::string>* out, std::vector<Rule> rules = {});
  // Any JSON value, kept as sent (absent stays null).
  Binder& field(std::string key, json::Json* out, std::vector<Rule> rules = {});
  // Replaces the field name used in messages for the field added last.
  Binder& named(std::string fieldName);

  // Decodes body into the variables, then checks the rules.
  Status bind(std::string_view body);

 private:
  using Target = std::variant<std::string*, std::optional<std::string>*, bool*, std::optional<bool>*, int64_t*, double*,
                              std::vector<std::string>*, std::map<std::string, bool>*,
                              std::map<std::string, std::string>*, json::Json*>;
  struct Field {
    std::string key;
    std::string name;
    Target target;
    std::vector<Rule> rules;
    bool present = false;
  };
  Binder& add(std::string key, Target target, std::vector<Rule> rules);
  Status decode(const json::Json& value, Field& f) const;
  std::optional<std::string> failedTag(const Field& f) const;

  std::string record_;
  std::vector<Field> fields_;
};

// "old_password" -> "OldPassword".
std::string camelName(std::string_view key);

}  // namespace corvanta::http
