// The guards of the library routes: every one refuses a caller without a token, the
// administrator routes refuse a signed-in user, both before anything is written; the routes
// for any signed-in user answer a plain user.
#include "api/media_api_fixture.h"
#include "model/json_form.h"

namespace corvanta::apitest {
namespace {

// One row of the guard table: a request and whether a plain user may make it.
struct Route {
  const char* method;
  const char* path;  // ":id" becomes a real library or media ID
  const char* body;
  // True expects 403 for the plain user, false expects 200.
  bool admin;
};

// Routes that take a body get a well-formed one, so a refusal cannot be mistaken for a decoding
// error.
const Route kRoutes[] = {
    {"GET", "/api/libraries", "", false},
    {"POST", "/api/libraries", R"({"name":"x","path":"/tmp"})", true},
    {"DELETE", "/api/libraries/:lib", "", true},
    {"POST", "/api/libraries/:lib/scan", "", true},
    {"POST", "/api/libraries/:lib/scrape", "", true},
    {"GET", "/api/libraries/:lib/media", "", false},
    {"GET", "/api/libraries/:lib/seasons", "", false},
    {"GET", "/api/media/:media", "", false},
    {"GET", "/api/media", "", false},
    {"POST", "/api/media/:media/scrape", "", true},
    {"POST", "/api/media/:media/probe", "", true},
    {"DELETE", "/api/media/:media", "", true},
    {"POST", "/api/media/:media/restore", "", true},
    {"DELETE", "/api/media/:media/purge", "", true},
    {"POST", "/api/media/:media/nfo", "", true},
    {"POST", "/api/libraries/:lib/nfo", "", true},
    {"PUT", "/api/media/:media/strm", R"({"url":"http://x/y"})", true},
    {"DELETE", "/api/media/:media/strm", "", true},
    {"POST", "/api/strm/import", R"({"library_id":"l","title":"t","url":"http://x/z"})", true},
    {"GET", "/api/recycle", "", true},
};

class MediaGuards : public MediaApiTest {
 protected:
  void SetUp() override {
    MediaApiTest::SetUp();
    lib_ = library("tv", dir_.path().string());
    // The stored address gives the two strm routes something to change: a PUT or DELETE that
    // slipped past the guard would show up in row().
    media_ = media(lib_, "guarded", {{"strm_url", "http://kept/"}});
  }
  // Puts the real IDs in place of ":lib" and ":media"; a path without a placeholder comes back
  // unchanged.
  std::string target(std::string path) const {
    for (auto [key, id] : {std::pair<std::string, std::string>{":lib", lib_}, {":media", media_}})
      if (auto at = path.find(key); at != std::string::npos) path.replace(at, key.size(), id);
    return path;
  }
  // Row counts reveal added or removed rows but not edits, which is why row() is compared as well.
  std::vector<int64_t> snapshot() { return {count("libraries"), count("media"), count("access_logs")}; }
  // The whole guarded record as text, or "gone" when the lookup fails or finds nothing.
  std::string row() {
    auto m = repo_->Media.FindByID(Context::background(), media_);
    return m && *m ? json::dump(model::toJson(**m)) : "gone";
  }
  std::string lib_, media_;
};

TEST_F(MediaGuards, RefusedBeforeTheHandlerRuns) {
  const auto before = snapshot();
  const auto stored = row();
  for (const auto& r : kRoutes) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    auto anonymous = call(r.method, target(r.path), r.body);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body, R"({"code":40101,"message":"missing token"})");
    auto user = call(r.method, target(r.path), r.body, userToken_);
    if (r.admin) {
      EXPECT_EQ(user.status, 403);
      EXPECT_EQ(user.body, R"({"code":40301,"message":"admin only"})");
    } else {
      EXPECT_EQ(user.status, 200) << user.body;
    }
  }
  // Checked once after all routes, so a mismatch does not name the route behind it. The reads that
  // answered 200 must have left the counts alone too.
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(row(), stored);
}

}  // namespace
}  // namespace corvanta::apitest
