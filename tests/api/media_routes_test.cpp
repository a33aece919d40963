// The library, media, recycle-bin, STRM, season, scan and re-probe routes through the router
// in-process, over the real service container and a migrated temporary database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "api/media_api_fixture.h"
#include "service/audit.h"
#include "support/media_test_env.h"

namespace corvanta::apitest {
namespace {

using testing::writeFile;
namespace fs = std::filesystem;

using MediaRoutes = MediaApiTest;

// The answer parsed (any answer type with a body).
template <class Answer>
Json body(const Answer& r) {
  // A body that does not parse records a failure and yields JSON null, so the caller's comparison
  // fails instead of reading a value that is not there.
  auto j = json::parse(r.body);
  EXPECT_TRUE(j.has_value()) << r.body;
  return j ? *j : Json();
}

// ---------------------------------------------------------------- libraries

TEST_F(MediaRoutes, CreateLibraryValidatesAndStoresTheAbsolutePath) {
  const fs::path dir = fs::path(dir_.path()) / "Movies";
  fs::create_directories(dir / "sub");
  writeFile(dir / "file.mkv", "");
  // The router runs in this process, so a relative library path resolves against the test's own
  // working directory.
  const std::string cwd = fs::current_path().string();
  struct Case {
    const char* name;
    Json request;
    int status;
    Json want;  // the answer's error text, or the stored path and type
  };
  // Paths are normalised as text before they are checked or stored: "Movies/sub/../" becomes
  // "Movies", and "./no/such/../dir" becomes "/no/dir" under the working directory although
  // "no/such" does not exist. The NUL case passes an explicit length of 3, because building the
  // string from the literal alone would stop at the NUL and send a valid path.
  const Case cases[] = {
      {"defaults to movie",
       {{"name", "A"}, {"path", dir.string() + "/sub/../"}},
       200,
       {{"path", dir.string()}, {"type", "movie"}}},
      {"any type is kept",
       {{"name", "B"}, {"path", dir.string()}, {"type", "documentary"}},
       200,
       {{"path", dir.string()}, {"type", "documentary"}}},
      {"a file is no folder",
       {{"name", "C"}, {"path", (dir / "file.mkv").string()}},
       400,
       "path is not an accessible directory: " + (dir / "file.mkv").string()},
      {"a relative missing folder is reported absolute",
       {{"name", "D"}, {"path", "./no/such/../dir"}},
       400,
       "path is not an accessible directory: " + cwd + "/no/dir"},
      {"a NUL byte would name another folder",
       {{"name", "F"}, {"path", dir.string() + std::string("\0/x", 3)}},
       400,
       "Key: 'createLibraryReq.Path' Error:Field validation for 'Path' failed on the 'printable' tag"},
      {"name required",
       {{"path", dir.string()}},
       400,
       "Key: 'createLibraryReq.Name' Error:Field validation for 'Name' failed on the 'required' tag"},
      {"path required",
       {{"name", "E"}, {"path", ""}},
       400,
       "Key: 'createLibraryReq.Path' Error:Field validation for 'Path' failed on the 'required' tag"},
  };
  // The cases share one database. Only the first two are accepted, and the listing and audit
  // checks after the loop count on exactly those two.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = req("POST", "/api/libraries", json::dump(c.request));
    ASSERT_EQ(r.status, c.status) << r.body;
    Json got = body(r);
    if (c.status != 200) {
      // The error must be the only field in the answer.
      EXPECT_EQ(got, (Json{{"error", c.want}}));
      continue;
    }
    EXPECT_EQ(got["path"], c.want["path"]);
    EXPECT_EQ(got["type"], c.want["type"]);
    EXPECT_EQ(got["enabled"], true);
    EXPECT_EQ(got["name"], c.request["name"]);
    EXPECT_EQ(got["id"].get<std::string>().size(), 36u);
  }
  // A body that is not JSON creates nothing either; the listing below still holds two libraries.
  EXPECT_EQ(req("POST", "/api/libraries", "{not json").status, 400);

  auto listed = body(req("GET", "/api/libraries"));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "A");  // oldest first
  EXPECT_EQ(listed[1]["name"], "B");

  auto entries = svc_->Audit.Recent(Context::background());
  ASSERT_TRUE(entries.has_value());
  // Refused requests leave no audit entry. The entries come newest first, so back() is the
  // creation of library A.
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(entries->back().Action, "library.create");
  EXPECT_EQ(entries->back().Target, listed[0]["id"]);
  // The audit detail is the normalised path, not the "sub/../" form that was sent.
  EXPECT_EQ(entries->back().Detail, dir.string());
  EXPECT_EQ(entries->back().UserID, admin_.ID);
  EXPECT_EQ(entries->back().IP, "127.0.0.1");
}

TEST_F(MediaRoutes, DeletingALibraryBinsItsMediaAndLeavesTheFilesAlone) {
  const std::string lib = library("movie");
  const fs::path file = fs::path(dir_.path()) / "a.mkv";
  writeFile(file, "bytes");
  // The row points at a real file, so the existence check further down can tell whether the
  // deletion touched the disk.
  const std::string kept = media(lib, "kept", {{"path", file.string()}});
  auto r = req("DELETE", "/api/libraries/" + lib);
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(body(req("GET", "/api/libraries")), Json::array());
  // The library's media is not erased with it: the row moves to the bin, from where it can be
  // restored.
  auto bin = body(req("GET", "/api/recycle"))["items"];
  ASSERT_EQ(bin.size(), 1u);
  EXPECT_EQ(bin[0]["id"], kept);
  EXPECT_TRUE(fs::exists(file));
  auto entries = svc_->Audit.Recent(Context::background());
  // Stops the test on an empty list, since front() needs an element. The newest entry is the
  // deletion.
  ASSERT_TRUE(entries && !entries->empty());
  EXPECT_EQ(entries->front().Action, "library.delete");
  EXPECT_EQ(entries->front().Target, lib);
  EXPECT_EQ(entries->front().Detail, "");

  // A record of the deleted library comes back on restore; the library stays deleted.
  EXPECT_EQ(req("POST", "/api/media/" + kept + "/restore").status, 204);
  EXPECT_EQ(req("GET", "/api/media/" + kept).status, 200);
  // Search finds the restored row even though its library is no longer listed.
  EXPECT_EQ(body(req("GET", "/api/media?q=kept"))["items"].size(), 1u);
  EXPECT_EQ(body(req("GET", "/api/libraries")), Json::array());
}

// ---------------------------------------------------------------- listings

TEST_F(MediaRoutes, ListingAndSearchClampTheirSizes) {
  const std::string lib = library("movie");
  // The row made last is the newest, so the listing runs from "title 59" down to "title 0", and
  // the first title on a page is 59 minus the rows skipped.
  for (int i = 0; i < 60; ++i) media(lib, "title " + std::to_string(i), {});  // created one second apart
  struct Case {
    std::string query;
    size_t items;
    std::string first;  // title of the first item
    // The numbers the answer echoes, which can differ from the ones used to pick the rows.
    Json page, pageSize;
  };
  // Page 2 at the default size skips 50 rows and starts at "title 9" with 10 left; page 3 of 7
  // skips 14 and starts at "title 45". Pages below 1 read as the first page, and sizes of 0, 500
  // or 1000 fall back to 50 instead of being cut to a maximum, yet the answer echoes what was
  // asked. An absent parameter echoes its default, while an empty or non-numeric one echoes 0. A
  // number too large for int64 saturates at 9223372036854775807, and such a page must come out
  // empty, not wrap round to an earlier row.
  const Case cases[] = {
      {"", 50, "title 59", 1, 50},
      {"?page=0", 50, "title 59", 0, 50},
      {"?page=-3&page_size=10", 10, "title 59", -3, 10},
      {"?page=2", 10, "title 9", 2, 50},
      {"?page=3&page_size=7", 7, "title 45", 3, 7},
      {"?page_size=0", 50, "title 59", 1, 0},
      {"?page_size=500", 50, "title 59", 1, 500},
      {"?page_size=1000", 50, "title 59", 1, 1000},
      {"?page=abc&page_size=2x", 50, "title 59", 0, 0},
      {"?page=&page_size=", 50, "title 59", 0, 0},
      {"?page=9", 0, "", 9, 50},
      {"?page=9223372036854775807&page_size=200", 0, "", int64_t(9223372036854775807), 200},
      {"?page=99999999999999999999", 0, "", int64_t(9223372036854775807), 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = req("GET", "/api/libraries/" + lib + "/media" + c.query);
    ASSERT_EQ(r.status, 200) << r.body;
    Json got = body(r);
    EXPECT_EQ(got["items"].size(), c.items);
    // An empty page has no first item to look at; indexing it would add a null to the parsed
    // array.
    if (c.items) {
      EXPECT_EQ(got["items"][0]["title"], c.first);
    }
    // The total covers the whole library, also on a page past the end.
    EXPECT_EQ(got["total"], 60);
    EXPECT_EQ(got["page"], c.page);
    EXPECT_EQ(got["page_size"], c.pageSize);
  }
  // An unknown library is an empty page, not a 404.
  EXPECT_EQ(body(req("GET", "/api/libraries/none/media")),
            (Json{{"items", Json::array()}, {"total", 0}, {"page", 1}, {"page_size", 50}}));

  // Out-of-range limits fall back to 50 here as well. "TITLE%205" decodes to "TITLE 5" and matches
  // regardless of case anywhere in the title: "title 5" and "title 50" to "title 59" make 11.
  const std::pair<std::string, size_t> searches[] = {
      {"", 50}, {"?limit=1000", 50}, {"?limit=0", 50}, {"?limit=5", 5}, {"?q=TITLE%205", 11}, {"?q=nothing", 0},
  };
  for (const auto& [query, n] : searches) {
    SCOPED_TRACE(query);
    Json got = body(req("GET", "/api/media" + query));
    EXPECT_EQ(got["items"].size(), n);
    if (n) {
      EXPECT_EQ(got["items"][0]["title"], "title 59");  // newest first
    }
  }
  // original_name is searched too
  media(lib, "Shown Title", {{"original_name", "Der Originaltitel"}});
  // The lower-case query matches inside "Der Originaltitel", while the shown title does not
  // contain it.
  EXPECT_EQ(body(req("GET", "/api/media?q=originaltitel"))["items"][0]["title"], "Shown Title");
}

TEST_F(MediaRoutes, SeasonsGroupByNumberInReadOrder) {
  const std::string tv = library("tv");
  // The rows are inserted out of order on purpose: neither creation order nor its reverse gives
  // the expected grouping, so both seasons and episodes have to be sorted by number.
  media(tv, "s2e1", {{"season_num", 2}, {"episode_num", 1}});
  media(tv, "s1e2", {{"season_num", 1}, {"episode_num", 2}});
  media(tv, "s1e1", {{"season_num", 1}, {"episode_num", 1}});
  // Without a season number the row is grouped under season 0.
  media(tv, "special", {});
  const std::string binned = media(tv, "binned", {{"season_num", 1}, {"episode_num", 3}});
  // The binned episode belongs to season 1, which must still list only two episodes.
  ASSERT_EQ(req("DELETE", "/api/media/" + binned).status, 204);

  Json got = body(req("GET", "/api/libraries/" + tv + "/seasons"));
  // The loop below indexes three seasons, so a different count ends the test here.
  ASSERT_EQ(got["seasons"].size(), 3u);
  std::vector<std::pair<int, std::vector<std::string>>> want = {{0, {"special"}}, {1, {"s1e1", "s1e2"}}, {2, {"s2e1"}}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got["seasons"][i]["season"], want[i].first);
    std::vector<std::string> titles;
    for (auto& e : got["seasons"][i]["episodes"]) titles.push_back(e["title"]);
    EXPECT_EQ(titles, want[i].second);
  }
  EXPECT_EQ(body(req("GET", "/api/libraries/" + library("movie") + "/seasons")), (Json{{"seasons", Json::array()}}));
}

TEST_F(MediaRoutes, RepeatedReadsFollowEveryCommittedWrite) {
  const std::string tv = library("tv");
  const std::string id = media(tv, "first show", {{"season_num", 1}, {"episode_num", 1}});
  // The search term "show" occurs in both the old and the new title, so the row stays a match
  // after the rename.
  const std::string reads[] = {"/api/libraries/" + tv + "/media", "/api/media?q=show",
                               "/api/libraries/" + tv + "/seasons", "/api/media/" + id};
  std::vector<std::string> before;
  for (const auto& target : reads) {
    SCOPED_TRACE(target);
    auto first = req("GET", target);
    ASSERT_EQ(first.status, 200) << first.body;
    // Reading twice gives an answer remembered from the first read the chance to be served, before
    // the write below makes it stale.
    EXPECT_EQ(req("GET", target).body, first.body);
    before.push_back(first.body);
  }
  // A write past every route, straight to the store: each read answers what is stored now.
  ASSERT_TRUE(db_->exec(Context::background(), "UPDATE media SET title = 'renamed show' WHERE id = ?", {id}));
  for (size_t i = 0; i < std::size(reads); ++i) {
    SCOPED_TRACE(reads[i]);
    auto after = req("GET", reads[i]);
    // The first check catches a stale answer; the second makes sure the difference is the new
    // title and not an error body.
    EXPECT_NE(after.body, before[i]);
    EXPECT_NE(after.body.find("renamed show"), std::string::npos) << after.body;
  }
}

// The body a gzip member inflates to; "(not gzip)" when it is none.
std::string gunzip(const std::string& packed) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib accept the gzip wrapper only, so a zlib or
  // raw deflate body counts as not gzip.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return "(not gzip)";
  std::string out;
  char chunk[16384];
  // zlib's input pointer is not const by default, but inflate() does not write through it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = uInt(packed.size());
  int rc = Z_OK;
  // Z_OK means there may be more to do, for instance because the chunk filled up. Truncated input
  // ends the loop too: once inflate() can make no progress it returns Z_BUF_ERROR.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out is the unused part of the chunk, so only the bytes just written are appended.
    out.append(chunk, sizeof chunk - zs.avail_out);
  }
  // The stream has to reach its end with no input left over; trailing bytes or a second member are
  // refused.
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return whole ? out : "(not gzip)";
}

TEST_F(MediaRoutes, LargeCatalogueAnswersGoGzippedToClientsThatAskAndPlainToOthers) {
  const std::string tv = library("tv");
  // Twelve rows are enough to bring both answers above the 1024 bytes asserted below.
  for (int i = 1; i <= 12; ++i) media(tv, "episode " + std::to_string(i), {{"season_num", 1}, {"episode_num", i}});
  const std::string token = adminToken_;
  for (const std::string& target : {"/api/libraries/" + tv + "/seasons", "/api/libraries/" + tv + "/media"}) {
    SCOPED_TRACE(target);
    auto plain = req("GET", target);
    ASSERT_EQ(plain.status, 200);
    // Stops here if the rows ever get too small, so the header checks that follow are not blamed
    // for it.
    ASSERT_GT(plain.body.size(), 1024u);
    // Counting the entries also rejects a header that is present but empty.
    EXPECT_EQ(plain.headers.count("Content-Encoding"), 0u);
    // The plain answer has to name Accept-Encoding too, or a cache could hand the variant stored
    // for one client to another that asked differently.
    EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");

    auto packed = call("GET", target, {}, token, {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_EQ(packed.status, 200);
    EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
    EXPECT_EQ(packed.header("Vary"), "Accept-Encoding");
    // The length must be that of the compressed bytes; the plain size would leave a client waiting
    // for bytes that never come.
    EXPECT_EQ(packed.header("Content-Length"), std::to_string(packed.body.size()));
    EXPECT_LT(packed.body.size(), plain.body.size());
    EXPECT_EQ(gunzip(packed.body), plain.body);

    // A quality of 0 means that gzip is not acceptable, so looking for the word "gzip" in the
    // header is not enough. The other two values do not name gzip at all.
    for (const char* refuses : {"gzip;q=0", "identity", "br"}) {
      auto other = call("GET", target, {}, token, {{"Accept-Encoding", refuses}});
      EXPECT_EQ(other.headers.count("Content-Encoding"), 0u) << refuses;
      EXPECT_EQ(other.body, plain.body) << refuses;
    }
  }
  // A small answer is not worth compressing: plain bytes, nothing to vary on.
  auto small = call("GET", "/api/libraries/" + library("movie") + "/seasons", {}, token, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(small.headers.count("Content-Encoding"), 0u);
  EXPECT_EQ(small.headers.count("Vary"), 0u);
  EXPECT_EQ(small.body, R"({"seasons":[]})");
}

// ---------------------------------------------------------------- recycle bin

TEST_F(MediaRoutes, RecycleBinHidesRestoresAndPurges) {
  const std::string lib = library("tv");
  const std::string a = media(lib, "alpha", {}), b = media(lib, "beta", {});
  // Asks the listing, the search, the season view and the single-record route about one ID and
  // expects all four to agree, so each call checks every read path and the result can be taken
  // from any of them.
  auto visible = [&](const std::string& id) {
    bool listed = false, searched = false, seasoned = false;
    // The parsed answers are kept in named variables because a range loop over the items of a
    // temporary would outlive the object it reads from.
    const Json page = body(req("GET", "/api/libraries/" + lib + "/media"));
    const Json found = body(req("GET", "/api/media"));
    const Json seasons = body(req("GET", "/api/libraries/" + lib + "/seasons"));
    for (auto& m : page["items"]) listed |= m["id"] == id;
    for (auto& m : found["items"]) searched |= m["id"] == id;
    for (auto& s : seasons["seasons"])
      for (auto& m : s["episodes"]) seasoned |= m["id"] == id;
    int got = req("GET", "/api/media/" + id).status;
    EXPECT_EQ(listed, searched);
    EXPECT_EQ(listed, seasoned);
    EXPECT_EQ(listed, got == 200);
    return listed;
  };
  auto binned = [&] {
    std::vector<std::string> ids;
    const Json bin = body(req("GET", "/api/recycle"));
    // The order of the answer is kept, so callers can compare the sequence as well as the set.
    for (auto& m : bin["items"]) ids.push_back(m["id"]);
    return ids;
  };

  EXPECT_EQ(req("DELETE", "/api/media/" + a).status, 204);
  EXPECT_FALSE(visible(a));
  EXPECT_EQ(req("GET", "/api/media/" + a).body, R"({"error":"not found"})");
  EXPECT_EQ(binned(), std::vector<std::string>{a});
  EXPECT_EQ(req("DELETE", "/api/media/" + b).status, 204);
  EXPECT_EQ(binned(), (std::vector<std::string>{b, a}));  // most recently deleted first

  EXPECT_EQ(req("POST", "/api/media/" + a + "/restore").status, 204);
  // After the restore all four reads show the row again.
  EXPECT_TRUE(visible(a));
  EXPECT_EQ(binned(), std::vector<std::string>{b});

  // Purging works on live rows too, and nothing is left anywhere.
  EXPECT_EQ(req("DELETE", "/api/media/" + a + "/purge").status, 204);
  EXPECT_FALSE(visible(a));
  // The purged row was live, and it must not turn up in the bin on its way out.
  EXPECT_EQ(binned(), std::vector<std::string>{b});
  EXPECT_EQ(req("DELETE", "/api/media/" + b + "/purge").status, 204);
  EXPECT_TRUE(binned().empty());

  // Deleting, restoring, purging or clearing an address on an unknown ID is no error, so repeating
  // a request is harmless. Setting an address is different: the STRM test expects 404 there.
  for (const char* route : {"DELETE /api/media/nope", "POST /api/media/nope/restore", "DELETE /api/media/nope/purge",
                            "DELETE /api/media/nope/strm"}) {
    SCOPED_TRACE(route);
    std::string line = route;
    // Splits at the first space: "DELETE /api/media/nope" gives the method "DELETE" and the target
    // "/api/media/nope".
    auto r = req(line.substr(0, line.find(' ')), line.substr(line.find(' ') + 1));
    EXPECT_EQ(r.status, 204);
    EXPECT_TRUE(r.body.empty());
  }
}

// ---------------------------------------------------------------- STRM

TEST_F(MediaRoutes, STRMAddressesAreTrimmedCheckedStoredAndCleared) {
  const std::string lib = library("movie");
  const std::string id = media(lib, "film", {});
  struct Case {
    const char* name;
    std::string target;
    std::string request;
    int status;
    Json answer;
  };
  // The cases run in order on one record, so the refused ones after "plain http" must leave its
  // address in place. In the raw string the \n stays a JSON escape, which decodes to a line break
  // and is trimmed along with the spaces. An unknown record with a bad scheme answers 400 rather
  // than 404, which shows the order of the two checks.
  const Case cases[] = {
      {"trimmed",
       "/api/media/" + id + "/strm",
       R"({"url":"  https://cdn.example/a.m3u8 \n"})",
       200,
       {{"strm_url", "https://cdn.example/a.m3u8"}}},
      {"plain http",
       "/api/media/" + id + "/strm",
       R"({"url":"http://nas/b.mkv"})",
       200,
       {{"strm_url", "http://nas/b.mkv"}}},
      {"other scheme",
       "/api/media/" + id + "/strm",
       R"({"url":"ftp://nas/b.mkv"})",
       400,
       {{"error", "url must start with http:// or https://"}}},
      {"scheme checked before the record",
       "/api/media/nope/strm",
       R"({"url":"file:///etc/passwd"})",
       400,
       {{"error", "url must start with http:// or https://"}}},
      {"unknown record",
       "/api/media/nope/strm",
       R"({"url":"https://cdn.example/a"})",
       404,
       {{"error", "media not found"}}},
      {"url required",
       "/api/media/" + id + "/strm",
       R"({})",
       400,
       {{"error", "Key: 'strmReq.Url' Error:Field validation for 'Url' failed on the 'required' tag"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = req("PUT", c.target, c.request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(body(r), c.answer);
  }
  // The last accepted address is the one stored.
  EXPECT_EQ(body(req("GET", "/api/media/" + id))["strm_url"], "http://nas/b.mkv");
  EXPECT_EQ(req("DELETE", "/api/media/" + id + "/strm").status, 204);
  // Clearing takes the field out of the answer altogether instead of leaving an empty string.
  EXPECT_FALSE(body(req("GET", "/api/media/" + id)).contains("strm_url"));
}

TEST_F(MediaRoutes, ImportingAStreamMakesARecordOnce) {
  // The spaces around the address have to be gone from both the path and the stored stream
  // address.
  const std::string request = R"({"library_id":"any-library","title":"Remote","url":" http://cam/1 "})";
  auto r = req("POST", "/api/strm/import", request);
  ASSERT_EQ(r.status, 200) << r.body;
  Json m = body(r);
  EXPECT_EQ(m["library_id"], "any-library");  // not checked
  EXPECT_EQ(m["path"], "http://cam/1");       // trimmed, as setting an address trims it
  EXPECT_EQ(m["strm_url"], "http://cam/1");
  EXPECT_EQ(m["container"], "strm");
  EXPECT_EQ(m["scrape_status"], "pending");

  auto again = req("POST", "/api/strm/import", request);
  EXPECT_EQ(again.status, 400);
  // The second import trims to the same address and fails in the store. Only the word UNIQUE is
  // looked for, as the rest of the message is the database's own.
  EXPECT_NE(body(again)["error"].get<std::string>().find("UNIQUE"), std::string::npos) << again.body;
  // Only web addresses become records: a local path would let ffmpeg and the subtitle route
  // open files beside it.
  for (auto [url, error] : {std::pair{"/etc/passwd", "url must start with http:// or https://"},
                            std::pair{"rtsp://cam/1", "url must start with http:// or https://"},
                            std::pair{"file:///etc/passwd", "url must start with http:// or https://"}}) {
    auto refused = req("POST", "/api/strm/import", Json{{"library_id", "x"}, {"title", url}, {"url", url}}.dump());
    EXPECT_EQ(refused.status, 400) << url;
    EXPECT_EQ(body(refused)["error"], error) << url;
  }
  // The hex escape takes in the letter after it, so the address ends in the single control byte
  // 0x1B. Its scheme is acceptable, which leaves that byte as the only reason to refuse it.
  auto control = req("POST", "/api/strm/import", Json{{"library_id", "x"}, {"title", "t"}, {"url", "http://a/\x01b"}}.dump());
  EXPECT_EQ(control.status, 400);
  EXPECT_EQ(body(control)["error"], "Key: 'importSTRMReq.Url' Error:Field validation for 'Url' failed on the 'printable' tag");
  auto missing = req("POST", "/api/strm/import", R"({"library_id":"x","url":"http://a"})");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(body(missing)["error"],
            "Key: 'importSTRMReq.Title' Error:Field validation for 'Title' failed on the 'required' tag");
}

// ---------------------------------------------------------------- scan and probe

TEST_F(MediaRoutes, ScanAnswersTheCountsOrNull) {
  REQUIRE_CLIPS();
  const fs::path dir = fs::path(dir_.path()) / "Shows";
  testing::placeClip("av.mp4", dir / "Show.S01E01.mp4");
  // The file has a video extension but no video content: it is visited and added, yet cannot be
  // probed. That is why the counts below are 2, 2 and 1.
  writeFile(dir / "Show.S01E02.mkv", "not really a video");
  auto created =
      body(req("POST", "/api/libraries", json::dump(Json{{"name", "S"}, {"path", dir.string()}, {"type", "tv"}})));
  auto r = req("POST", "/api/libraries/" + created["id"].get<std::string>() + "/scan");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, json::dump(Json{{"library_id", created["id"]}, {"visited", 2}, {"added", 2}, {"probed", 1}}));
  auto unknown = req("POST", "/api/libraries/nope/scan");
  EXPECT_EQ(unknown.status, 200);
  // Scanning an unknown library is not an error status; the null body is the only sign that
  // nothing was scanned.
  EXPECT_EQ(unknown.body, "null");
}

TEST_F(MediaRoutes, ReprobeStoresTheProbeOrLeavesTheRowAlone) {
  REQUIRE_CLIPS();
  const std::string lib = library("movie");
  const fs::path clip = fs::path(dir_.path()) / "clip.mp4";
  testing::placeClip("av.mp4", clip);
  // The width of 9 and the container "mp4" differ from what the probe reports, so the checks below
  // prove that stored values are replaced and not just filled in when empty.
  const std::string id = media(lib, "clip", {{"path", clip.string()}, {"container", "mp4"}, {"width", 9}});

  EXPECT_EQ(req("POST", "/api/media/" + id + "/probe").status, 204);
  Json m = body(req("GET", "/api/media/" + id));
  EXPECT_EQ(m["duration_sec"], 2);
  EXPECT_EQ(m["width"], 640);
  EXPECT_EQ(m["height"], 360);
  EXPECT_EQ(m["video_codec"], "h264");
  EXPECT_EQ(m["audio_codec"], "aac");
  EXPECT_EQ(m["container"], "mov,mp4,m4a,3gp,3g2,mj2");

  // With the file gone the probe itself has to fail, while the record still exists.
  fs::remove(clip);
  auto gone = req("POST", "/api/media/" + id + "/probe");
  EXPECT_EQ(gone.status, 500);
  // The probe helper names the cause; an ffprobe run would say "exit status 1".
  EXPECT_EQ(body(gone), (Json{{"error", "ffprobe " + clip.string() + ": No such file or directory"}}));
  // The whole record equals the one read after the successful probe: a failed probe neither clears
  // nor changes a field.
  EXPECT_EQ(body(req("GET", "/api/media/" + id)), m);

  EXPECT_EQ(req("POST", "/api/media/nope/probe").body, R"({"error":"not found"})");
  ASSERT_EQ(req("DELETE", "/api/media/" + id).status, 204);
  auto binned = req("POST", "/api/media/" + id + "/probe");
  // The clip is still missing at this point, yet the answer is 404 and not the 500 from above, so
  // a binned record is turned away before its file is probed.
  EXPECT_EQ(binned.status, 404);
  EXPECT_EQ(binned.body, R"({"error":"not found"})");
}

}  // namespace
}  // namespace corvanta::apitest
