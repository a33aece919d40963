// Routes of the operations area through the real router: duplicates, the organizer, the file
// browser with its permission flag, the storage breakdown and the dashboard statistics.
#include <filesystem>

#include "api/media_api_fixture.h"

namespace corvanta::apitest {
namespace {

// Drives the operations routes and checks the answers together with the rows and files they leave
// behind. The duplicate and organizer tests use mediaFile, which stores a row for a file that
// really exists, while the storage and statistics tests insert rows with invented sizes and need
// no files. Calls that pass userToken_ act for user_, whose flags are changed through the
// permission service partway through a test to show the same route both open and refused.
class OperationsApi : public MediaApiTest {
 protected:
  void SetUp() override {
    MediaApiTest::SetUp();
    // The file browser test lists DataDir as its root, so the folder has to exist on disk; it is
    // created before rebuild runs.
    std::filesystem::create_directories(cfg_.App.DataDir);
    rebuild();
  }
  // A media row for a real file of the given content under the temp folder.
  std::string mediaFile(const std::string& lib, const std::string& rel, const std::string& content, Json columns) {
    // Path and size are derived from the file just written, so row and disk agree: "same bytes"
    // gives a size of 10. A caller's own path or size_bytes would be overwritten.
    dir_.write(rel, content);
    columns["path"] = dir_.file(rel);
    columns["size_bytes"] = int64_t(content.size());
    // Without a title the relative path serves as one. Passing {} for the columns gives a JSON
    // null, which the assignments above have turned into an object by now; value() would throw on
    // null.
    return media(lib, columns.value("title", rel), columns);
  }
  Json record(const std::string& id) { return req("GET", "/api/media/" + id).json(); }
};

TEST_F(OperationsApi, DuplicateScanAndUnmark) {
  const auto lib = library("movie", dir_.file("films"));
  const auto a = mediaFile(lib, "films/a.mkv", "same bytes", {});
  // Equal content puts this row in one group with a, and the matched scrape status is the only
  // column that sets it apart apart from its path. It is expected to become the primary although
  // it was added second.
  const auto b = mediaFile(lib, "films/b.mkv", "same bytes", {{"scrape_status", "matched"}});
  mediaFile(lib, "films/c.mkv", "other", {});
  auto scan = req("POST", "/api/duplicates/scan?library_id=" + lib);
  ASSERT_EQ(scan.status, 200) << scan.body;
  Json r = scan.json();
  // Three rows are read, a and b form the one group, and only the non-primary a is marked, hence
  // 3, 1 and 1.
  EXPECT_EQ(r["total_scanned"], 3);
  EXPECT_EQ(r["groups_found"], 1);
  EXPECT_EQ(r["items_marked"], 1);
  EXPECT_EQ(r["groups"][0]["hash"], "b7c7a19ff9841101a57b7867181d267e-10");
  EXPECT_EQ(r["groups"][0]["primary"]["id"], b);
  EXPECT_EQ(r["groups"][0]["duplicates"][0]["id"], a);
  EXPECT_EQ(record(a)["duplicate_of"], b);

  auto unmark = req("POST", "/api/duplicates/unmark");
  EXPECT_EQ(unmark.body, R"({"unmarked":1})");
  // Read back through the API to show that the mark was removed from the stored row and not just
  // counted in the answer.
  EXPECT_EQ(record(a)["is_duplicate"], false);
}

TEST_F(OperationsApi, OrganizeMovesOnceAndNeverOverwrites) {
  const auto lib = library("movie", dir_.file("movies"));
  const auto matrix = mediaFile(lib, "movies/matrix.1999.mkv", "m", {{"title", "The Matrix"}, {"year", 1999}});
  // The title and year name both the folder and the file, under the library's root and with the
  // old extension: "The Matrix" and 1999 give The Matrix (1999)/The Matrix (1999).mkv.
  const std::string target = dir_.file("movies/The Matrix (1999)/The Matrix (1999).mkv");
  auto moved = req("POST", "/api/admin/media/" + matrix + "/organize");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.json(), (Json{{"path", target}}));
  EXPECT_EQ(dir_.read("movies/The Matrix (1999)/The Matrix (1999).mkv"), "m");
  EXPECT_EQ(record(matrix)["path"], target);
  // Repeating the call must succeed with the same path. The file already sits at its target, and
  // that must not be taken for a collision with another file.
  EXPECT_EQ(req("POST", "/api/admin/media/" + matrix + "/organize").json(), (Json{{"path", target}}));

  // A second record aiming at the same place fails and stays where it is.
  const auto copy = mediaFile(lib, "movies/copy.mkv", "c", {{"title", "The Matrix"}, {"year", 1999}});
  // A collision does not fail the whole run: the answer is still 200 and the problem is listed
  // under the record's title.
  auto all = req("POST", "/api/admin/libraries/" + lib + "/organize");
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(all.json(), (Json{{"organized", 0},
                              {"skipped", 1},
                              {"errors", {"The Matrix: target already exists: " + target}}}));
  // The two files hold different single letters, so an overwrite in either direction would show in
  // these reads.
  EXPECT_EQ(dir_.read("movies/copy.mkv"), "c");
  EXPECT_EQ(dir_.read("movies/The Matrix (1999)/The Matrix (1999).mkv"), "m");
  EXPECT_EQ(record(copy)["path"], dir_.file("movies/copy.mkv"));

  // An unknown media id is an error, whereas an unknown library id is a run over nothing, with
  // zero counts and no errors key.
  auto missing = req("POST", "/api/admin/media/nope/organize");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, R"({"error":"media not found"})");
  EXPECT_EQ(req("POST", "/api/admin/libraries/nope/organize").body, R"({"organized":0,"skipped":0})");
}

TEST_F(OperationsApi, FileBrowserNeedsItsFlagAndStaysInsideTheRoots) {
  // The flag is off by default, so the first call is refused by the permission filter, whose body
  // carries a code; the refusal for a path further down has a different shape.
  auto refused = call("GET", "/api/files", "", userToken_);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"code":40301,"message":"forbidden"})");
  ASSERT_TRUE(svc_->Permission.Update(Context::background(), user_.ID, {{"can_manage_files", true}}));
  auto roots = call("GET", "/api/files", "", userToken_);
  ASSERT_EQ(roots.status, 200);
  // Without a path the answer offers the roots to choose from, and entries is null rather than an
  // empty array.
  EXPECT_EQ(roots.body, R"({"path":"","roots":[{"label":"data","path":")" + cfg_.App.DataDir + R"("}],"entries":null})");

  dir_.write("data/x.txt", "abc");
  auto listed = call("GET", "/api/files?path=" + cfg_.App.DataDir, "", userToken_).json();
  EXPECT_EQ(listed["entries"][0]["name"], "x.txt");
  // At a root there is no parent key, so a client is not offered a way up that would be refused.
  EXPECT_FALSE(listed.contains("parent"));
  // This path still begins with the text of DataDir, so a plain prefix comparison would accept it.
  // The 403 depends on the dots being resolved first.
  auto out = call("GET", "/api/files?path=" + cfg_.App.DataDir + "/..", "", userToken_);
  EXPECT_EQ(out.status, 403);
  EXPECT_EQ(out.body, R"({"error":"path is outside the allowed roots"})");
  // A missing folder inside the root passes the path check and fails later, hence 500 and not 403.
  EXPECT_EQ(call("GET", "/api/files?path=" + cfg_.App.DataDir + "/none", "", userToken_).status, 500);
}

TEST_F(OperationsApi, StorageBreakdown) {
  const auto films = library("movie", "/films");
  const auto shows = library("tv", "/shows");
  media(films, "a", {{"size_bytes", 100}, {"duration_sec", 60}, {"container", "mkv"}});
  media(films, "b", {{"size_bytes", 50}, {"duration_sec", 30}});
  media(shows, "c", {{"size_bytes", 7}, {"duration_sec", 1}, {"container", "mkv"}});
  // The row is deleted before the totals are read; its 1000 bytes would stand out in every sum
  // below.
  const auto gone = media(shows, "d", {{"size_bytes", 1000}});
  ASSERT_EQ(req("DELETE", "/api/media/" + gone).status, 204);

  auto b = call("GET", "/api/storage", "", userToken_).json();
  // The live rows add up to 100 + 50 + 7 = 157 bytes and 60 + 30 + 1 = 91 seconds.
  EXPECT_EQ(b["total_bytes"], 157);
  EXPECT_EQ(b["total_seconds"], 91);
  ASSERT_EQ(b["by_library"].size(), 2u);
  EXPECT_EQ(b["by_library"][0], (Json{{"library_id", films}, {"name", "movie library"}, {"type", "movie"},
                                      {"path", "/films"}, {"media_count", 2}, {"total_bytes", 150},
                                      {"total_seconds", 90}}));
  // Sorted by name so that the comparison does not depend on the order of the groups. Containers
  // are summed across libraries, mkv being 100 + 7 = 107, and row b, which has none, is counted as
  // unknown.
  Json byContainer = b["by_container"];
  std::sort(byContainer.begin(), byContainer.end(), [](const Json& x, const Json& y) { return x["container"] < y["container"]; });
  EXPECT_EQ(byContainer, Json::parse(R"([{"container":"mkv","count":2,"bytes":107},{"container":"unknown","count":1,"bytes":50}])"));
}

TEST_F(OperationsApi, DashboardStatisticsFollowTheCatalogue) {
  auto empty = call("GET", "/api/stats", "", userToken_);
  ASSERT_EQ(empty.status, 200) << empty.body;
  Json s = empty.json();
  EXPECT_EQ(s["libraries"], 0);
  EXPECT_EQ(s["media_count"], 0);
  EXPECT_EQ(s["users_count"], 2);
  EXPECT_EQ(s["total_size_bytes"], 0);
  EXPECT_EQ(s["recently_added"], Json::array());
  const Json& hw = s["hardware"];
  // Hardware figures vary with the machine running the test, so they are only held to bounds that
  // a working reading meets.
  EXPECT_GT(hw["memory_total"].get<uint64_t>(), hw["memory_used"].get<uint64_t>());
  EXPECT_GT(hw["disk_total"].get<uint64_t>(), 0u);
  EXPECT_GE(hw["runtime_threads"].get<int64_t>(), 1);
  EXPECT_FALSE(hw["runtime_version"].get<std::string>().empty());
  EXPECT_GE(hw["cpu_percent"].get<double>(), 0.0);

  // Every change shows in the next snapshot.
  const auto lib = library("movie");
  // Fourteen rows of 10 bytes and 2 seconds give 140 and 28. That is also more than the recent
  // list holds, so it is cut to 12 and starts with m13, the last one added.
  for (int i = 0; i < 14; ++i) media(lib, std::string("m").append(std::to_string(i)), {{"size_bytes", 10}, {"duration_sec", 2}});
  s = call("GET", "/api/stats", "", userToken_).json();
  EXPECT_EQ(s["libraries"], 1);
  EXPECT_EQ(s["media_count"], 14);
  EXPECT_EQ(s["total_size_bytes"], 140);
  EXPECT_EQ(s["total_seconds"], 28);
  ASSERT_EQ(s["recently_added"].size(), 12u);
  EXPECT_EQ(s["recently_added"][0]["title"], "m13");

  ASSERT_TRUE(svc_->Permission.Update(Context::background(), user_.ID, {{"can_view_dashboard", false}}));
  EXPECT_EQ(call("GET", "/api/stats", "", userToken_).status, 403);
}

}  // namespace
}  // namespace corvanta::apitest
