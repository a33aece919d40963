// Request bodies through the JSON binder, with a record that has a field of every kind and
// every rule. A body that binds leaves each field satisfying its rules (counted here again,
// independently); one that does not is refused with one of the binder's messages.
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

bool knownFailure(const std::string& message) {
  // The parser's own messages ("syntax error while parsing ...", "parse error ...") vary; the
  // binder's are fixed in form.
  return message == "EOF" || message.starts_with("cannot unmarshal ") || message.starts_with("Key: '") ||
         message.find("error") != std::string::npos;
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
                  .bind(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!st) {
    FUZZ_CHECK(knownFailure(st.error().message()));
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
