/*
 * Reads a JSON request body into variables the caller registered, then checks them against rules.
 * field() stores a pointer to each variable with its key, and the pointer's type later selects
 * both how the value is decoded and what a rule means. bind() decodes first and stops at the first
 * wrong type; only then does it check the rules, gathering one line per failing field. The
 * variables must outlive the Binder's use, and may have been partly filled when bind() fails.
 */
#include "platform/http/bind.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace corvanta::http {

namespace {

const char* kindName(const json::Json& v) {
  switch (v.type()) {
    case json::Json::value_t::string:
      return "string";
    case json::Json::value_t::boolean:
      return "bool";
    case json::Json::value_t::number_integer:
    case json::Json::value_t::number_unsigned:
    case json::Json::value_t::number_float:
      return "number";
    case json::Json::value_t::array:
      return "array";
    case json::Json::value_t::object:
      return "object";
    default:
      return "null";
  }
}

// Number of UTF-8 code points (continuation bytes are not counted).
int64_t characters(std::string_view s) {
  // UTF-8 continuation bytes have the form 10xxxxxx, which the mask detects. "é" is the two bytes
  // C3 A9, and only the first is counted.
  return int64_t(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The parser's message without the library's "[json.exception...] " prefix.
std::string parserMessage(const Error& err) {
  std::string m = err.message();
  // Without the bracketed prefix, or without its closing "] ", the text is kept from its start.
  if (!m.empty() && m.front() == '[') {
    auto close = m.find("] ");
    if (close != std::string::npos) m = m.substr(close + 2);
  }
  // The parser quotes the body text it last read, which can be a password or a token.
  if (auto quoted = m.find("; last read:"); quoted != std::string::npos) m.resize(quoted);
  return m;
}

bool blank(std::string_view body) {
  // True for an empty body too, since all_of holds for an empty range; bind() then answers
  // ErrEmptyBody and not a parser message.
  return std::all_of(body.begin(), body.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

}  // namespace

// Rules are plain data that failedTag interprets: the number matters to Min and Max, the list to
// OneOf, and the other kinds leave both unused.
Rule required() { return Rule{Rule::Kind::Required, 0, {}}; }
Rule min(int64_t n) { return Rule{Rule::Kind::Min, n, {}}; }
Rule oneOf(std::vector<std::string> options) { return Rule{Rule::Kind::OneOf, 0, std::move(options)}; }
Rule max(int64_t n) { return Rule{Rule::Kind::Max, n, {}}; }
Rule noControl() { return Rule{Rule::Kind::NoControl, 0, {}}; }

std::string camelName(std::string_view key) {
  std::string out;
  bool upper = true;
  for (char c : key) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // Only a to z are raised, and an underscore is dropped: "max_file_size" becomes "MaxFileSize".
    // A digit uses up the raise, so "2fa_code" becomes "2faCode".
    out += upper && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

Binder& Binder::add(std::string key, Target target, std::vector<Rule> rules) {
  // Taken before key is moved into the field below, which would leave nothing reliable to convert.
  std::string name = camelName(key);
  fields_.push_back(Field{std::move(key), std::move(name), target, std::move(rules)});
  return *this;
}

// Each overload fixes the pointer type that becomes the alternative held in Target. A new type
// needs its own branch in decode, or it would fall into the last one, which assigns the raw JSON
// value.
Binder& Binder::field(std::string key, std::string* out, std::vector<Rule> rules) {
  return add(std::move(key), out, std::move(rules));
}
Binder& Binder::field(std::string key, std::optional<std::string>* out, std::vector<Rule> rules) {
  return add(std::move(key), out, std::move(rules));
}
Binder& Binder::field(std::string key, bool* out, std::vector<Rule> rules) {
  return add(std::move(key), out, std::move(rules));
}
Binder& Binder::field(std::string key, std::optional<bool>* out, std::vector<Rule> rules) {
  return add(std::move(key), out, std::move(rules));
}
Binder& Binder::field(std::string key, int64_t* out, std::vector<Rule> rules) {
  return add(std::move(key), out, std::move(rules));
}
Binder& Binder::field(std::string key, double* out, std::vector<Rule> rules) {
  return add(std::move(key), out, std::move(rules));
}
Binder& Binder::field(std::string key, std::vector<std::string>* out, std::vector<Rule> rules) {
  return add(std::move(key), out, std::move(rules));
}
Binder& Binder::field(std::string key, std::map<std::string, bool>* out, std::vector<Rule> rules) {
  return add(std::move(key), out, std::move(rules));
}
Binder& Binder::field(std::string key, std::map<std::string, std::string>* out, std::vector<Rule> rules) {
  return add(std::move(key), out, std::move(rules));
}
Binder& Binder::field(std::string key, json::Json* out, std::vector<Rule> rules) {
  return add(std::move(key), out, std::move(rules));
}

Binder& Binder::named(std::string fieldName) {
  // Applies to the field added last, so it must directly follow that field() call; before any
  // field it does nothing. Only rule messages use this name, while type errors show the JSON key.
  if (!fields_.empty()) fields_.back().name = std::move(fieldName);
  return *this;
}

Status Binder::decode(const json::Json& v, Field& f) const {
  // With record_ "Login" and key "user", a number sent for a string reads "cannot unmarshal number
  // into Login.user of type string".
  auto mismatch = [&](const char* type) {
    return fail("cannot unmarshal " + std::string(kindName(v)) + " into " + record_ + "." + f.key + " of type " + type);
  };
  // A JSON null is treated like a missing key: the variable keeps its value and present is not set
  // by it.
  if (v.is_null()) return ok();
  return std::visit(
      [&](auto* out) -> Status {
        using T = std::remove_pointer_t<decltype(out)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (!v.is_string()) return mismatch("string");
          *out = v.get<std::string>();
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
          if (!v.is_string()) return mismatch("string");
          *out = v.get<std::string>();
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::optional<bool>>) {
          if (!v.is_boolean()) return mismatch("bool");
          *out = v.get<bool>();
        } else if constexpr (std::is_same_v<T, int64_t>) {
          // is_number_integer() also holds for unsigned values, so those come first.
          if (v.is_number_unsigned()) {
            // A larger value, from 9223372036854775808 up, would turn negative in the cast.
            if (v.get<uint64_t>() > uint64_t(INT64_MAX)) return mismatch("integer");
            *out = int64_t(v.get<uint64_t>());
          } else if (v.is_number_integer()) {
            *out = v.get<int64_t>();
          } else {
            // The parser stores 3.0 and 1e3 as floating point, so they are refused here although
            // they are whole numbers.
            return mismatch("integer");
          }
        } else if constexpr (std::is_same_v<T, double>) {
          if (!v.is_number()) return mismatch("number");
          *out = v.get<double>();
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          if (!v.is_array()) return mismatch("array of strings");
          // Built aside and moved over at the end, so a wrong item halfway leaves the caller's
          // list as it was.
          std::vector<std::string> items;
          for (const auto& item : v) {
            if (!item.is_string()) return mismatch("array of strings");
            items.push_back(item.get<std::string>());
          }
          *out = std::move(items);
        } else if constexpr (std::is_same_v<T, std::map<std::string, bool>> ||
                             std::is_same_v<T, std::map<std::string, std::string>>) {
          using Value = typename T::mapped_type;
          constexpr bool isBool = std::is_same_v<Value, bool>;
          const char* type = isBool ? "object of bools" : "object of strings";
          if (!v.is_object()) return mismatch(type);
          // Filled aside for the same reason as the list above; the value type chosen by T decides
          // which JSON type each entry must have.
          T items;
          for (const auto& [k, item] : v.items()) {
            if (isBool ? !item.is_boolean() : !item.is_string()) return mismatch(type);
            items[k] = item.template get<Value>();
          }
          *out = std::move(items);
        } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
          if (!v.is_object()) return mismatch("object of strings");
          std::map<std::string, std::string> items;
          for (const auto& [k, item] : v.items()) {
            if (!item.is_string()) return mismatch("object of strings");
            items[k] = item.template get<std::string>();
          }
          *out = std::move(items);
        } else {
          *out = v;
        }
        // Reached only after a value was stored, since each mismatch returns earlier. failedTag
        // relies on it for types whose empty value may be a real answer.
        f.present = true;
        return ok();
      },
      f.target);
}

// The tag of the first rule the field breaks, if any.
std::optional<std::string> Binder::failedTag(const Field& f) const {
  // Rules run in the order given and the first failure ends the check. With required() before
  // min(3), an empty string reports "required"; the other way round it reports "min".
  for (const auto& rule : f.rules) {
    bool okRule = std::visit(
        [&](auto* out) -> bool {
          using T = std::remove_pointer_t<decltype(out)>;
          if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            // A missing optional string breaks only Required. Returning here also means the double
            // dereferences below have a value to read.
            if (!out->has_value()) return rule.kind != Rule::Kind::Required;
          }
          switch (rule.kind) {
            // Plain strings, bools and numbers are judged by value, so a sent "", false or 0 fails
            // just like a missing key; an optional bool accepts a sent false. Lists, maps and
            // optional strings go by present, so a sent [] passes.
            case Rule::Kind::Required:
              if constexpr (std::is_same_v<T, std::string>)
                return !out->empty();
              else if constexpr (std::is_same_v<T, bool>)
                return *out;
              else if constexpr (std::is_same_v<T, std::optional<bool>>)
                return out->has_value();
              else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>)
                return *out != 0;
              else if constexpr (std::is_same_v<T, json::Json>)
                return !out->is_null();
              else
                return f.present;
            // The limit means characters for text, the value for numbers and the item count for
            // lists and maps. A missing plain string has its default checked, so an untouched
            // empty one fails min(1); an optional string is skipped. For raw JSON the library's
            // size() is 1 for any string, number or bool and 0 for null.
            case Rule::Kind::Min:
              if constexpr (std::is_same_v<T, std::string>)
                return characters(*out) >= rule.n;
              else if constexpr (std::is_same_v<T, std::optional<std::string>>)
                return characters(**out) >= rule.n;
              else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>)
                return *out >= T(rule.n);
              else if constexpr (std::is_same_v<T, json::Json>)
                return out->size() >= size_t(rule.n);
              else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::optional<bool>>)
                return true;
              else
                return int64_t(out->size()) >= rule.n;
            // Same measures as Min, with the limit itself allowed: "héé" has three characters and
            // passes max(3) although it takes five bytes.
            case Rule::Kind::Max:
              if constexpr (std::is_same_v<T, std::string>)
                return characters(*out) <= rule.n;
              else if constexpr (std::is_same_v<T, std::optional<std::string>>)
                return characters(**out) <= rule.n;
              else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>)
                return *out <= T(rule.n);
              else if constexpr (std::is_same_v<T, json::Json>)
                return out->size() <= size_t(rule.n);
              else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::optional<bool>>)
                return true;
              else
                return int64_t(out->size()) <= rule.n;
            case Rule::Kind::NoControl: {
              auto clean = [](std::string_view text) {
                // The cast keeps bytes from 0x80 up out of the range below 0x20 where char is
                // signed, so UTF-8 text passes. Tab and newline are refused along with the other
                // control characters.
                return std::none_of(text.begin(), text.end(),
                                    [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; });
              };
              if constexpr (std::is_same_v<T, std::string>)
                return clean(*out);
              else if constexpr (std::is_same_v<T, std::optional<std::string>>)
                return clean(**out);
              else
                return true;  // applies to text only
            }
            case Rule::Kind::OneOf: {
              std::string text;
              if constexpr (std::is_same_v<T, std::string>)
                text = *out;
              else if constexpr (std::is_same_v<T, std::optional<std::string>>)
                text = **out;
              else if constexpr (std::is_same_v<T, int64_t>)
                text = std::to_string(*out);
              else
                return false;  // oneof applies to text and integers only
              // The match is exact, including upper and lower case.
              return std::find(rule.options.begin(), rule.options.end(), text) != rule.options.end();
            }
          }
          return true;
        },
        f.target);
    if (!okRule) {
      switch (rule.kind) {
        case Rule::Kind::Required:
          return "required";
        case Rule::Kind::Min:
          return "min";
        case Rule::Kind::Max:
          return "max";
        case Rule::Kind::NoControl:
          return "printable";
        case Rule::Kind::OneOf:
          return "oneof";
      }
    }
  }
  return std::nullopt;
}

Status Binder::bind(std::string_view body) {
  if (blank(body)) return fail(ErrEmptyBody);
  auto parsed = json::parse(body);
  if (!parsed) return fail(parserMessage(parsed.error()));
  const json::Json& doc = *parsed;
  // A body of just null is let through: no field is decoded, and the rules below then judge the
  // variables as the caller left them.
  if (!doc.is_null() && !doc.is_object())
    return fail("cannot unmarshal " + std::string(kindName(doc)) + " into " + record_);
  if (doc.is_object()) {
    for (auto& f : fields_) {
      // The lookup goes from fields to keys, so keys in the body that no field asks for are
      // ignored.
      auto it = doc.find(f.key);
      if (it == doc.end()) continue;
      // Fields are decoded in the order they were added, so those before the failing one have
      // already been written.
      if (auto st = decode(*it, f); !st) return st;
    }
  }
  std::string lines;
  // Fields missing from the body are checked as well, which is how required() notices them.
  for (const auto& f : fields_) {
    auto tag = failedTag(f);
    if (!tag) continue;
    if (!lines.empty()) lines += "\n";
    // For record_ "Login" and name "Password" with a broken min rule: "Key: 'Login.Password'
    // Error:Field validation for 'Password' failed on the 'min' tag".
    lines += "Key: '" + record_ + "." + f.name + "' Error:Field validation for '" + f.name + "' failed on the '" +
             *tag + "' tag";
  }
  if (!lines.empty()) return fail(lines);
  return ok();
}

}  // namespace corvanta::http
