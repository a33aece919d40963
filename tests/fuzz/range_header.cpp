// The Range header, through file serving in memory: an empty file and a 1000-byte file are
// served with the input as Range. Whatever the header, the answer is the whole file, a 416, or
// ranges that lie inside the file and carry exactly its bytes.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/check.h"
#include "platform/http/file_server.h"
#include "platform/http/router.h"
#include "platform/http/test_client.h"

namespace {

using namespace corvanta::http;

// An open descriptor of a file that is already unlinked, so nothing is left behind.
int anonymousFile(const std::string& content) {
  char path[] = "/tmp/corvanta_fuzz_range_XXXXXX";
  int fd = ::mkstemp(path);
  FUZZ_CHECK(fd >= 0);
  ::unlink(path);
  FUZZ_CHECK(::write(fd, content.data(), content.size()) == ssize_t(content.size()));
  return fd;
}

struct ServedFile {
  std::string content;
  int fd;
  Router router;
  explicit ServedFile(std::string c) : content(std::move(c)), fd(anonymousFile(content)) {
    router.handle("GET", "/file.bin", {[this](Ctx& ctx) { serveContent(ctx, "file.bin", fd); }});
  }
};

std::string patterned(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char(i % 251);  // a prime period: slices differ
  return s;
}

int64_t number(std::string_view s) {
  int64_t v = -1;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  FUZZ_CHECK(ec == std::errc() && end == s.data() + s.size());
  return v;
}

// "bytes a-b/size" names bytes inside the file, and `part` is exactly those bytes.
void checkPart(std::string_view contentRange, std::string_view part, const std::string& file) {
  constexpr std::string_view kUnit = "bytes ";
  FUZZ_CHECK(contentRange.starts_with(kUnit));
  contentRange.remove_prefix(kUnit.size());
  auto dash = contentRange.find('-'), slash = contentRange.find('/');
  FUZZ_CHECK(dash != std::string_view::npos && slash != std::string_view::npos && dash < slash);
  int64_t first = number(contentRange.substr(0, dash));
  int64_t last = number(contentRange.substr(dash + 1, slash - dash - 1));
  FUZZ_CHECK(number(contentRange.substr(slash + 1)) == int64_t(file.size()));
  FUZZ_CHECK(0 <= first && first <= last && last < int64_t(file.size()));
  FUZZ_CHECK(part == std::string_view(file).substr(size_t(first), size_t(last - first + 1)));
}

// A multipart/byteranges body: each part's Content-Range and bytes checked as above.
void checkMultipart(const TestResponse& r, const std::string& file) {
  std::string type = r.header("Content-Type");
  constexpr std::string_view kType = "multipart/byteranges; boundary=";
  FUZZ_CHECK(std::string_view(type).starts_with(kType));
  std::string delimiter = "--" + type.substr(kType.size());
  std::string_view body = r.body;
  size_t parts = 0;
  FUZZ_CHECK(body.starts_with(delimiter + "\r\n"));
  body.remove_prefix(delimiter.size() + 2);
  while (true) {
    auto headEnd = body.find("\r\n\r\n");
    FUZZ_CHECK(headEnd != std::string_view::npos);
    std::string_view head = body.substr(0, headEnd);
    constexpr std::string_view kField = "Content-Range: ";
    FUZZ_CHECK(head.starts_with(kField));
    std::string_view contentRange = head.substr(kField.size(), head.find("\r\n") - kField.size());
    body.remove_prefix(headEnd + 4);
    auto next = body.find("\r\n" + delimiter);
    FUZZ_CHECK(next != std::string_view::npos);
    checkPart(contentRange, body.substr(0, next), file);
    ++parts;
    body.remove_prefix(next + 2 + delimiter.size());
    if (body == "--\r\n") break;
    FUZZ_CHECK(body.starts_with("\r\n"));
    body.remove_prefix(2);
  }
  FUZZ_CHECK(parts > 1);
}

void check(const ServedFile& served, const std::string& range) {
  TestResponse r = perform(served.router, "GET", "/file.bin", {{"Range", range}});
  const std::string& file = served.content;
  switch (r.status) {
    case 200:
      FUZZ_CHECK(r.body == file);
      break;
    case 206:
      if (r.header("Content-Type").starts_with("multipart/"))
        checkMultipart(r, file);
      else
        checkPart(r.header("Content-Range"), r.body, file);
      break;
    case 416:
      break;
    default:
      FUZZ_CHECK(!"status other than 200, 206 or 416");
  }
  if (r.status != 416) FUZZ_CHECK(number(r.header("Content-Length")) == int64_t(r.body.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ServedFile empty(""), full(patterned(1000));
  std::string range(reinterpret_cast<const char*>(data), size);
  check(empty, range);
  check(full, range);
  return 0;
}
