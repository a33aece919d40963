// Standard file serving through the in-memory client: ranges, conditional requests, HEAD,
// content types, and the path rules; plus the content sniffer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/http/file_server.h"
#include "platform/http/mime.h"
#include "platform/http/router.h"
#include "platform/http/test_client.h"

namespace corvanta::http {
namespace {

namespace fs = std::filesystem;

constexpr const char* kModified = "Tue, 02 Jan 2024 03:04:05 GMT";  // mtime given to every file
constexpr time_t kModifiedUnix = 1704164645;

class FileServing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvanta_files_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "sub");
    for (int i = 0; i < 100; ++i) content_ += "0123456789";
    write("movie.mp4", content_);
    write("UPPER.MKV", "x");
    write("subs.vtt", "WEBVTT\n");
    write("index.m3u8", "#EXTM3U\n");
    write("page", "  <!DOCTYPE html><html></html>");
    write("blob", std::string("\x00\x01\x02", 3));
    write("empty.txt", "");
    write("sub/index.html", "<p>sub</p>");
    router_.handle("GET", "/media/*name",
                   {[this](Ctx& c) { c.serveFile((dir_ / c.param("name").substr(1)).string()); }});
    router_.handle("HEAD", "/media/*name",
                   {[this](Ctx& c) { c.serveFile((dir_ / c.param("name").substr(1)).string()); }});
    router_.handle("POST", "/media/*name",
                   {[this](Ctx& c) { c.serveFile((dir_ / c.param("name").substr(1)).string()); }});
    // Callers that opened the file themselves, with their own type.
    router_.handle("GET", "/open/playlist", {[this](Ctx& c) {
                     int fd = ::open((dir_ / "index.m3u8").c_str(), O_RDONLY | O_CLOEXEC);
                     c.setHeader("Content-Type", "application/vnd.apple.mpegurl");
                     c.setHeader("Cache-Control", "no-cache");
                     serveContent(c, "index.m3u8", fd);
                     ::close(fd);
                   }});
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& data) {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    timespec times[2] = {{kModifiedUnix, 0}, {kModifiedUnix, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  }

  TestResponse get(const std::string& target, Headers h = {}, const std::string& method = "GET") {
    return perform(router_, method, target, std::move(h));
  }

  fs::path dir_;
  std::string content_;
  Router router_;
};

// "bytes=0-0,10-10,..." with n one-byte ranges.
std::string manyRanges(int n) {
  std::string h = "bytes=";
  for (int i = 0; i < n; ++i) {
    if (i) h += ',';
    h += std::to_string(i * 10);
    h += '-';
    h += std::to_string(i * 10);
  }
  return h;
}

TEST_F(FileServing, RangesAndConditionalRequests) {
  struct Case {
    const char* name;
    Headers headers;
    int status;
    std::string contentRange;  // "" when absent
    std::string body;          // expected body
  };
  const std::string all = content_;
  const std::vector<Case> cases = {
      {"whole file", {}, 200, "", all},
      {"first bytes", {{"Range", "bytes=0-99"}}, 206, "bytes 0-99/1000", all.substr(0, 100)},
      {"open end", {{"Range", "bytes=990-"}}, 206, "bytes 990-999/1000", all.substr(990)},
      {"suffix", {{"Range", "bytes=-10"}}, 206, "bytes 990-999/1000", all.substr(990)},
      {"suffix longer than file", {{"Range", "bytes=-5000"}}, 206, "bytes 0-999/1000", all},
      {"end past the file", {{"Range", "bytes=500-2000"}}, 206, "bytes 500-999/1000", all.substr(500)},
      {"starts past the file", {{"Range", "bytes=1000-"}}, 416, "bytes */1000", "invalid range: failed to overlap\n"},
      {"not bytes", {{"Range", "items=0-1"}}, 416, "", "invalid range\n"},
      {"reversed", {{"Range", "bytes=9-1"}}, 416, "", "invalid range\n"},
      {"garbage", {{"Range", "bytes=abc"}}, 416, "", "invalid range\n"},
      {"ranges longer than the file", {{"Range", "bytes=0-999,0-999"}}, 200, "", all},
      {"last zero bytes", {{"Range", "bytes=-0"}}, 416, "bytes */1000", "invalid range: failed to overlap\n"},
      {"last zero bytes beside a real range", {{"Range", "bytes=-0,0-1"}}, 206, "bytes 0-1/1000", "01"},
      {"more than 64 ranges", {{"Range", manyRanges(65)}}, 200, "", all},
      {"not modified", {{"If-Modified-Since", kModified}}, 304, "", ""},
      {"modified since", {{"If-Modified-Since", "Mon, 01 Jan 2024 00:00:00 GMT"}}, 200, "", all},
      {"unparsable date ignored", {{"If-Modified-Since", "yesterday"}}, 200, "", all},
      {"unmodified since earlier", {{"If-Unmodified-Since", "Mon, 01 Jan 2024 00:00:00 GMT"}}, 412, "", ""},
      {"unmodified since same", {{"If-Unmodified-Since", kModified}}, 200, "", all},
      {"if-range date matches", {{"Range", "bytes=0-4"}, {"If-Range", kModified}}, 206, "bytes 0-4/1000", "01234"},
      {"if-range date differs", {{"Range", "bytes=0-4"}, {"If-Range", "Mon, 01 Jan 2024 00:00:00 GMT"}}, 200, "", all},
      {"if-range etag without one", {{"Range", "bytes=0-4"}, {"If-Range", "\"v1\""}}, 200, "", all},
      {"if-none-match star", {{"If-None-Match", "*"}}, 304, "", ""},
      {"if-match star", {{"If-Match", "*"}}, 200, "", all},
      {"if-match tag without one", {{"If-Match", "\"v1\""}}, 412, "", ""},
      {"rfc 850 date", {{"If-Modified-Since", "Tuesday, 02-Jan-24 03:04:05 GMT"}}, 304, "", ""},
      {"asctime date", {{"If-Modified-Since", "Tue Jan  2 03:04:05 2024"}}, 304, "", ""},
  };
  for (const auto& tc : cases) {
    auto r = get("/media/movie.mp4", tc.headers);
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.header("Content-Range"), tc.contentRange);
    EXPECT_TRUE(r.body == tc.body) << r.body.substr(0, 80);
    EXPECT_EQ(r.header("Last-Modified"), kModified);
    if (tc.status == 200 || tc.status == 206) {
      EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
      EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
      EXPECT_EQ(r.header("Content-Type"), "video/mp4");
    }
    if (tc.status == 304) {
      EXPECT_EQ(r.header("Content-Type"), "");
    }
  }
}

TEST_F(FileServing, UpTo64RangesAreServedAsParts) {
  auto r = get("/media/movie.mp4", {{"Range", manyRanges(64)}});
  ASSERT_EQ(r.status, 206);
  size_t parts = 0;
  for (size_t at = r.body.find("Content-Range: "); at != std::string::npos; at = r.body.find("Content-Range: ", at + 1))
    ++parts;
  EXPECT_EQ(parts, 64u);
}

TEST_F(FileServing, SeveralRangesAreAMultipartBody) {
  auto r = get("/media/movie.mp4", {{"Range", "bytes=0-1, 5-6"}});
  ASSERT_EQ(r.status, 206);
  std::string type = r.header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  std::string b = type.substr(prefix.size());
  EXPECT_EQ(b.size(), 60u);
  EXPECT_EQ(r.body, "--" + b + "\r\nContent-Range: bytes 0-1/1000\r\nContent-Type: video/mp4\r\n\r\n01" + "\r\n--" + b +
                        "\r\nContent-Range: bytes 5-6/1000\r\nContent-Type: video/mp4\r\n\r\n56" + "\r\n--" + b +
                        "--\r\n");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
}

TEST_F(FileServing, HeadSendsHeadersOnly) {
  auto r = get("/media/movie.mp4", {{"Range", "bytes=0-9"}}, "HEAD");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("Content-Length"), "10");
  // Conditional headers are ignored for other methods, Range is not.
  auto post = get("/media/movie.mp4", {{"Range", "bytes=0-1"}, {"If-Modified-Since", kModified}}, "POST");
  EXPECT_EQ(post.status, 206);
  EXPECT_EQ(post.body, "01");
}

TEST_F(FileServing, PathRulesAndMissingFiles) {
  struct Case {
    std::string target;
    int status;
    std::string body, location;
  };
  const std::vector<Case> cases = {
      {"/media/../etc/passwd", 400, "invalid URL path\n", ""},
      {"/media/sub/%2E%2E/movie.mp4", 400, "invalid URL path\n", ""},
      {"/media/sub/index.html", 301, "", "./"},
      {"/media/sub/index.html?x=1", 301, "", "./?x=1"},
      {"/media/nothing.mp4", 404, "404 page not found\n", ""},
      {"/media/movie.mp4/inner", 404, "404 page not found\n", ""},
      {"/media/sub", 301, "", "sub/"},
      {"/media/sub/", 200, "<p>sub</p>", ""},
  };
  for (const auto& tc : cases) {
    auto r = get(tc.target);
    SCOPED_TRACE(tc.target);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.body, tc.body);
    EXPECT_EQ(r.header("Location"), tc.location);
    if (tc.status == 400 || tc.status == 404) {
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST_F(FileServing, ContentTypeFromExtensionElseSniffed) {
  struct Case {
    std::string name, type;
  };
  const std::vector<Case> cases = {
      {"UPPER.MKV", "video/x-matroska"},
      {"subs.vtt", "text/vtt; charset=utf-8"},
      {"index.m3u8", "application/vnd.apple.mpegurl"},
      {"page", "text/html; charset=utf-8"},
      {"blob", "application/octet-stream"},
      {"empty.txt", "text/plain; charset=utf-8"},
  };
  for (const auto& tc : cases) EXPECT_EQ(get("/media/" + tc.name).header("Content-Type"), tc.type) << tc.name;

  auto open = get("/open/playlist");
  EXPECT_EQ(open.status, 200);
  EXPECT_EQ(open.body, "#EXTM3U\n");
  EXPECT_EQ(open.header("Cache-Control"), "no-cache");
  EXPECT_EQ(open.header("Content-Type"), "application/vnd.apple.mpegurl");

  // An empty file is served whole even when the client asks for a range.
  auto empty = get("/media/empty.txt", {{"Range", "bytes=0-"}});
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header("Content-Length"), "0");
}

TEST(ContentTypes, ExtensionTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.mp4", "video/mp4"},
      {"a.webm", "video/webm"},
      {"a.avi", "video/x-msvideo"},
      {"a.mov", "video/quicktime"},
      {"seg_00001.ts", "video/mp2t"},
      {"a.srt", "application/x-subrip"},
      {"a.ass", "text/x-ssa"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"a.json", "application/json"},
      {"a.png", "image/png"},
      {"a.JPG", "image/jpeg"},
      {"a.svg", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"dir.d/noext", ""},
      {"a.unknownext", ""},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(contentTypeByExtension(name), type) << name;
}

TEST(ContentTypes, Sniffing) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x89PNG\r\n\x1a\n rest"s, "image/png"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"GIF89a..."s, "image/gif"},
      {"%PDF-1.7"s, "application/pdf"},
      {"\n\t <!DOCTYPE HTML>"s, "text/html; charset=utf-8"},
      {"<html lang=en>"s, "text/html; charset=utf-8"},
      {"<htmlx"s, "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?>"s, "text/xml; charset=utf-8"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00mp42isom"s,
       "video/mp4"},
      {"\x1A\x45\xDF\xA3\x01"s, "video/webm"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"ID3\x03"s, "audio/mpeg"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"just words\n"s, "text/plain; charset=utf-8"},
      {"\xEF\xBB\xBFtext"s, "text/plain; charset=utf-8"},
      {"bin\0ary"s, "application/octet-stream"},
      {""s, "text/plain; charset=utf-8"},
  };
  for (const auto& [data, type] : cases) EXPECT_EQ(detectContentType(data), type) << data;
}

}  // namespace
}  // namespace corvanta::http
