// Request bodies through the JSON binder, with a record that has a field of every kind and
// every rule. A body that binds leaves each field satisfying its rules (counted here again,
// independently); a body that is JSON but does not bind is refused by a rule or a type.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/check.h"
#include "platform/http/bind.h"

using namespace corvanta;
using namespace corvanta::http;

namespace {

size_t codePoints(std::string_view s) {
  return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name, role = "user";
  std::optional<std::string> email;
  bool admin = false;
  int64_t count = 0;
  double ratio = 0;
  std::vector<std::string> tags;
  std::map<std::string, bool> flags;
  std::map<std::string, std::string> labels;
  json::Json extra;

  std::string_view body(reinterpret_cast<const char*>(data), size);
  Status st = Binder("fuzzReq")
                  .field("name", &name, {required(), min(3)})
                  .field("email", &email, {min(5)})
                  .field("role", &role, {oneOf({"user", "admin"})})
                  .field("admin", &admin)
                  .field("count", &count, {min(1), oneOf({"1", "2", "10"})})
                  .field("ratio", &ratio, {min(0)})
                  .field("tags", &tags, {required(), min(1)})
                  .field("flags", &flags)
                  .field("labels", &labels)
                  .field("extra", &extra)
                  .bind(body);
  if (!st) {
    // A body that is JSON is refused only by the binder's own messages; the parser's (which
    // vary) only for one that is not.
    const std::string& message = st.error().message();
    bool blank = body.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (blank)
      FUZZ_CHECK(message == "EOF");
    else if (json::parse(body))
      FUZZ_CHECK(message.starts_with("cannot unmarshal ") || message.starts_with("Key: '"));
    return 0;
  }
  FUZZ_CHECK(codePoints(name) >= 3);
  FUZZ_CHECK(!email || codePoints(*email) >= 5);
  FUZZ_CHECK(role == "user" || role == "admin");
  FUZZ_CHECK(count == 1 || count == 2 || count == 10);
  FUZZ_CHECK(ratio >= 0);
  FUZZ_CHECK(!tags.empty());
  return 0;
}
