// Direct play (GET /api/stream/:id) and segment serving (GET /api/hls/:id/:seg) through the
// router: byte ranges and conditional requests answered byte for byte, the not-found and STRM
// answers, and segment names that try to reach files outside the job folder.
#include <unistd.h>

#include "service/errors.h"
#include "streaming_fixture.h"

namespace corvanta::testing {
namespace {

// Serves a clip and hand-made segment files, then checks status, headers and bytes. SetUp copies
// the clip, keeps its bytes in content_ and registers its path as id_, so an expected body is a
// slice of content_ at the offsets a range names. For several ranges, parseByteranges splits the
// reply into Part values, each with two headers and its bytes. The segment test lays out real
// files and links in and around the cache folder, asks through the router first, and then calls
// ServeHLSSegment directly.
struct Part {
  std::string contentRange, contentType, data;
};

// The parts of a multipart/byteranges body.
std::vector<Part> parseByteranges(const std::string& body, const std::string& boundary) {
  std::vector<Part> parts;
  const std::string delim = "--" + boundary;
  size_t pos = body.find(delim);
  while (pos != std::string::npos) {
    pos += delim.size();
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;
    size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) break;
    std::istringstream head(body.substr(pos, headEnd - pos));
    Part p;
    for (std::string line; std::getline(head, line);) {
      // getline splits at the newline and leaves the carriage return, which would otherwise end up
      // in the stored values.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with("Content-Range: ")) p.contentRange = line.substr(15);
      if (line.starts_with("Content-Type: ")) p.contentType = line.substr(14);
    }
    // The line break before a delimiter belongs to the delimiter, so it is searched for with it
    // and stays out of the data.
    size_t next = body.find("\r\n" + delim, headEnd + 4);
    // A part with no delimiter after it is dropped, so a cut-off body gives fewer parts and fails
    // the caller's count.
    if (next == std::string::npos) break;
    // With headEnd 50 the data starts at 54; if next is 64, the length is 64 - 50 - 4 = 10.
    p.data = body.substr(headEnd + 4, next - headEnd - 4);
    parts.push_back(std::move(p));
    pos = next + 2;
  }
  return parts;
}

class StreamFileTest : public StreamingFixture {
 protected:
  void SetUp() override {
    StreamingFixture::SetUp();
    startServices();
    path_ = copyClip("av.mp4", "Film (2020).mp4");
    content_ = readFile(path_);
    // The tests use fixed offsets up to 1023 and a suffix of 500, which need a file clearly larger
    // than that.
    ASSERT_GT(content_.size(), 4096u);
    id_ = addMedia(path_);
  }
  std::string size() const { return std::to_string(content_.size()); }

  std::string path_, content_, id_;
};

TEST_F(StreamFileTest, RangesAndConditionsAnswerByteForByte) {
  const auto first = get("/api/stream/" + id_);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string lastModified = first.header("Last-Modified");
  ASSERT_FALSE(lastModified.empty());
  const size_t n = content_.size();

  struct Case {
    std::string name;
    http::Headers headers;
    int status;
    std::string body;          // expected bytes (ignored for multipart)
    std::string contentRange;  // expected Content-Range, "" for none
  };
  const std::vector<Case> cases = {
      {"whole file", {}, 200, content_, ""},
      {"first KiB", {{"Range", "bytes=0-1023"}}, 206, content_.substr(0, 1024), "bytes 0-1023/" + size()},
      {"open end", {{"Range", "bytes=1000-"}}, 206, content_.substr(1000), "bytes 1000-" + std::to_string(n - 1) + "/" + size()},
      {"suffix", {{"Range", "bytes=-500"}}, 206, content_.substr(n - 500), "bytes " + std::to_string(n - 500) + "-" + std::to_string(n - 1) + "/" + size()},
      {"end past the size is cut", {{"Range", "bytes=10-99999999"}}, 206, content_.substr(10), "bytes 10-" + std::to_string(n - 1) + "/" + size()},
      {"start past the size", {{"Range", "bytes=" + size() + "-"}}, 416, "", "bytes */" + size()},
      {"not modified", {{"If-Modified-Since", lastModified}}, 304, "", ""},
      {"modified since long ago", {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}, 200, content_, ""},
      {"unmodified-since fails", {{"If-Unmodified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}, 412, "", ""},
      {"if-range matches", {{"Range", "bytes=0-9"}, {"If-Range", lastModified}}, 206, content_.substr(0, 10), "bytes 0-9/" + size()},
      {"if-range stale gives the whole file", {{"Range", "bytes=0-9"}, {"If-Range", "Mon, 01 Jan 2001 00:00:00 GMT"}}, 200, content_, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = get("/api/stream/" + id_, tc.headers);
    EXPECT_EQ(r.status, tc.status);
    if (tc.status == 200 || tc.status == 206) {
      // A plain comparison keeps a failure from printing the whole clip.
      EXPECT_TRUE(r.body == tc.body) << "body of " << r.body.size() << " bytes differs";
      EXPECT_EQ(r.header("Content-Length"), std::to_string(tc.body.size()));
      EXPECT_EQ(r.header("Content-Type"), "video/mp4");
      EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
      EXPECT_EQ(r.header("Last-Modified"), lastModified);
    }
    if (tc.status == 304) {
      EXPECT_TRUE(r.body.empty());
    }
    EXPECT_EQ(r.header("Content-Range"), tc.contentRange);
    // With no ETag, the date is the one validator a client can send back in If-Range.
    EXPECT_EQ(r.header("ETag"), "");
  }
}

TEST_F(StreamFileTest, SeveralRangesComeAsMultipartByteranges) {
  auto r = get("/api/stream/" + id_, {{"Range", "bytes=0-9,100-199,-16"}});
  ASSERT_EQ(r.status, 206);
  const std::string ctype = r.header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(ctype.starts_with(prefix)) << ctype;
  // Counts the whole multipart body, delimiters and part headers included, and not just the 126
  // requested bytes.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  auto parts = parseByteranges(r.body, ctype.substr(prefix.size()));
  const size_t n = content_.size();
  ASSERT_EQ(parts.size(), 3u);
  // Pairs are offset and length, so 100-199 becomes {100, 100} and its end is 100 + 100 - 1 = 199.
  const std::pair<size_t, size_t> want[] = {{0, 10}, {100, 100}, {n - 16, 16}};
  for (size_t i = 0; i < 3; ++i) {
    auto [off, len] = want[i];
    EXPECT_EQ(parts[i].contentRange,
              "bytes " + std::to_string(off) + "-" + std::to_string(off + len - 1) + "/" + size());
    EXPECT_EQ(parts[i].contentType, "video/mp4");
    EXPECT_TRUE(parts[i].data == content_.substr(off, len)) << "part " << i;
  }
}

TEST_F(StreamFileTest, ContentTypeByExtensionElseSniffed) {
  struct Case {
    std::string name, content, want;
  };
  // The first content is not valid Matroska, so the extension must win over it. The last one
  // passes its length because it starts with a zero byte, which would otherwise end the string at
  // once.
  const std::vector<Case> cases = {
      {"movie.mkv", "\x1a\x45\xdf\xa3 not really matroska", "video/x-matroska"},
      {"no_extension", content_, "video/mp4"},  // sniffed from the "ftyp" box
      {"unknown.zzz", std::string("\x00\x01\x02\x03\xff\xfe", 6), "application/octet-stream"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string p = (root_ / "media" / tc.name).string();
    writeFile(p, tc.content);
    auto r = get("/api/stream/" + addMedia(p));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), tc.want);
  }
}

TEST_F(StreamFileTest, MissingRecordsAndFilesAreNotFoundAndStrmRedirects) {
  const std::string gone = addMedia((root_ / "media" / "deleted.mp4").string());
  ASSERT_TRUE(repo_->DB->exec(Context::background(), "UPDATE media SET deleted_at = ? WHERE id = ?",
                              {Time::now(), gone}));
  // A soft-deleted record still has its file: only the row decides.
  writeFile((root_ / "media" / "deleted.mp4").string(), content_);
  const std::string noFile = addMedia((root_ / "media" / "vanished.mp4").string());
  // The path exists but is a folder, which must be answered like a missing file.
  const std::string folder = addMedia((root_ / "media").string());
  // No file is ever written at this path, so the redirect below shows that the stored address is
  // enough. Its spaces must come back unchanged in Location.
  const std::string strm = addMedia((root_ / "media" / "remote-missing.mp4").string(), "  https://cdn.example/v.m3u8 ");

  for (const auto& id : {std::string("no-such-id"), gone, noFile, folder}) {
    SCOPED_TRACE(id);
    auto r = get("/api/stream/" + id);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(body(r), nlohmann::ordered_json({{"error", "not found"}}));
  }
  auto r = get("/api/stream/" + strm);
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.header("Location"), "  https://cdn.example/v.m3u8 ");
}

TEST_F(StreamFileTest, SegmentsOnlyFromInsideTheJobFolder) {
  const fs::path hls = fs::path(cfg_.Cache.CacheDir) / "hls";
  const fs::path job = hls / "job-1";
  const fs::path outside = root_ / "outside";
  writeFile((job / "seg_00000.ts").string(), "segment zero");
  writeFile((hls / "seg_00007.ts").string(), "in hls, not in a job folder");
  writeFile((root_ / "cache" / "seg_secret.ts").string(), "secret one");
  writeFile((outside / "seg_00000.ts").string(), "secret two");
  // A relative target is resolved from the folder that holds the link: two steps up from hls/job-1
  // is the folder above hls.
  fs::create_symlink("../../seg_secret.ts", job / "seg_00001.ts");
  fs::create_symlink(outside / "seg_00000.ts", job / "seg_00002.ts");
  fs::create_symlink(outside, job / "seg_dir");
  fs::create_symlink(outside, hls / "linked");

  auto ok = get("/api/hls/job-1/seg_00000.ts");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "segment zero");
  EXPECT_EQ(ok.header("Content-Type"), "video/mp2t");
  EXPECT_EQ(ok.header("Cache-Control"), "public, max-age=3600");

  struct Case {
    std::string target, error;
  };
  const std::string missing = fs::absolute(job / "seg_00099.ts").lexically_normal().string();
  // Two checks show in the answers. A segment name of the wrong form is a bad segment, while a
  // well-formed name that leads outside its job folder is a path escape. So an encoded .. is the
  // first as a segment and the second as a media ID. A good name with no file reports the failed
  // open with its full path.
  const std::vector<Case> cases = {
      {"/api/hls/job-1/index.m3u8.bak", "bad segment"},
      {"/api/hls/job-1/seg_1.mp4", "bad segment"},
      {"/api/hls/job-1/00000.ts", "bad segment"},
      {"/api/hls/job-1/%2e%2e", "bad segment"},
      {"/api/hls/job-1/seg_%00.ts", "bad segment"},
      {"/api/hls/job-1/seg_00001.ts", "path escape"},  // relative link out of the cache
      {"/api/hls/job-1/seg_00002.ts", "path escape"},  // absolute link
      {"/api/hls/linked/seg_00000.ts", "path escape"},  // the job folder itself is a link
      {"/api/hls/%2e%2e/seg_secret.ts", "path escape"},  // media ID ".."
      {"/api/hls/./seg_00007.ts", "path escape"},
      {"/api/hls/job-1%00x/seg_00000.ts", "path escape"},
      {"/api/hls/job-1/seg_00099.ts", "open " + missing + ": no such file or directory"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target);
    auto r = get(tc.target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(body(r), nlohmann::ordered_json({{"error", tc.error}}));
  }

  // An encoded separator makes more path segments, so no playback route matches at all.
  for (const std::string target : {"/api/hls/job-1/seg_%2f..%2f..%2fseg_secret.ts", "/api/hls/job-1/seg_dir%2Fseg_00000.ts"}) {
    SCOPED_TRACE(target);
    auto r = get(target);
    EXPECT_EQ(r.status, 404);
    // Both secret files contain this word, so finding it would mean that one was served.
    EXPECT_EQ(r.body.find("secret"), std::string::npos);
  }

  // Names the router cannot deliver, given to the service directly.
  struct Direct {
    std::string id, segment;
    Error want;
  };
  // seg_/../../seg_secret.ts begins with seg_ and ends in .ts, so it passes as a name, but from
  // job-1 it resolves to hls/seg_secret.ts, outside the job folder. /etc/passwd fails on the name
  // alone.
  const std::vector<Direct> direct = {
      {"job-1", "seg_/../../seg_secret.ts", service::ErrPathEscape},
      {"job-1", "seg_dir/seg_00000.ts", service::ErrPathEscape},  // a linked folder inside the job
      {"job-1", "seg_/../seg_00000.ts/../../../outside/seg_00000.ts", service::ErrPathEscape},
      {"../outside", "seg_00000.ts", service::ErrPathEscape},
      {"job-1/../../..", "seg_secret.ts", service::ErrPathEscape},
      {"job-1", "/etc/passwd", service::ErrBadSegment},
  };
  for (const auto& tc : direct) {
    SCOPED_TRACE(tc.id + " " + tc.segment);
    http::Ctx c("GET", "/x", {}, {}, "127.0.0.1:1", Context::background(), nullptr);
    auto st = stream_->ServeHLSSegment(c, tc.id, tc.segment);
    ASSERT_FALSE(st);
    EXPECT_TRUE(is(st.error(), tc.want)) << st.error().message();
  }
}

}  // namespace
}  // namespace corvanta::testing
