/*
 * Picks one of four fake services by the request's path prefix and answers from tables the test
 * fills. The setters and the handler lock the same mutex, so a test may change answers while the
 * server runs; a later value for the same key replaces the earlier one. Latency and the
 * per-service mode are applied before a table is read.
 */
#include "support/fake_metadata.h"

#include <thread>

namespace corvanta::testing {

// http_ is built last, so the mutex and tables exist before a request can reach answer().
FakeMetadata::FakeMetadata() : http_([this](http::Ctx& c) { answer(c); }) {}

void FakeMetadata::pointAt(config::Config& cfg) const {
  // answer() matches /3/search/movie, so this base ends in /3; the other three get the bare
  // address, and the rest of the path must come from the caller.
  cfg.Endpoints.TMDbAPI = base() + "/3";
  cfg.Endpoints.BangumiAPI = base();
  cfg.Endpoints.TheTVDBAPI = base();
  cfg.Endpoints.FanartAPI = base();
}

void FakeMetadata::tmdbMovie(const std::string& query, Json result) {
  std::lock_guard lk(mu_);
  tmdb_[query] = std::move(result);
}
void FakeMetadata::bangumiSubject(const std::string& query, Json subject) {
  std::lock_guard lk(mu_);
  bangumi_[query] = std::move(subject);
}
void FakeMetadata::tvdbSeries(const std::string& query, Json entry) {
  std::lock_guard lk(mu_);
  tvdb_[query] = std::move(entry);
}
void FakeMetadata::fanartMovie(int64_t tmdbID, Json answer) {
  std::lock_guard lk(mu_);
  fanart_[tmdbID] = std::move(answer);
}
void FakeMetadata::tmdbList(Json results) {
  std::lock_guard lk(mu_);
  list_ = std::move(results);
}
void FakeMetadata::tvdbLoginStatus(int status) {
  std::lock_guard lk(mu_);
  loginStatus_ = status;
}
void FakeMetadata::setMode(const std::string& service, Mode mode) {
  std::lock_guard lk(mu_);
  modes_[service] = mode;
}

FakeMetadata::Mode FakeMetadata::modeOf(const std::string& service) const {
  std::lock_guard lk(mu_);
  auto it = modes_.find(service);
  return it == modes_.end() ? Mode::Answer : it->second;
}

std::vector<RecordedRequest> FakeMetadata::requests(const std::string& prefix) const {
  std::vector<RecordedRequest> out;
  for (auto& r : http_.requests())
    if (r.path.starts_with(prefix)) out.push_back(r);
  return out;
}

void FakeMetadata::answer(http::Ctx& c) {
  // Sleeps before mu_ is taken, so delayed requests can overlap and the setters are not held up.
  if (auto d = latency_.load(); d.count() > 0) std::this_thread::sleep_for(d);
  const std::string& path = c.path();
  const std::string service = path.starts_with("/3/")               ? "tmdb"
                              : path.starts_with("/search/subject/") ? "bangumi"
                              : path.starts_with("/v4/")             ? "thetvdb"
                              : path.starts_with("/v3/")             ? "fanart"
                                                                     : "";
  if (service.empty()) return c.data(404, "text/plain", "no such path");
  // modeOf() locks mu_ itself and std::mutex is not recursive, so this has to come before the lock
  // below. A mode covers the whole service: a failing "thetvdb" fails its login too.
  switch (modeOf(service)) {
    case Mode::Fail: return c.data(500, "text/plain", "upstream broke");
    // Cut-off JSON under a 200 passes a status check and fails only when parsed.
    case Mode::Broken: return c.data(200, "application/json", "{\"results\": [");
    case Mode::Answer: break;
  }
  std::lock_guard lk(mu_);
  // Wraps a hit in a one-element array; a miss gives an empty array, a search without results.
  // Reads the tables, so mu_ must be held.
  auto firstOf = [](const std::map<std::string, Json>& table, const std::string& key) {
    auto it = table.find(key);
    return it == table.end() ? Json::array() : Json::array({it->second});
  };
  if (path == "/3/search/movie") return c.json(200, {{"results", firstOf(tmdb_, c.query("query"))}});
  if (path == "/3/trending/movie/day" || path == "/3/movie/popular") return c.json(200, {{"results", list_}});
  if (service == "bangumi") {
    Json list = firstOf(bangumi_, path.substr(std::string("/search/subject/").size()));
    return c.json(200, {{"results", list.size()}, {"list", list}});
  }
  if (path == "/v4/login") {
    if (loginStatus_ != 200) return c.data(loginStatus_, "application/json", "{}");
    // Successful logins give token-1, token-2 and so on; the search below accepts older ones as
    // well.
    return c.json(200, {{"data", {{"token", "token-" + std::to_string(++logins_)}}}});
  }
  if (path == "/v4/search") {
    if (!c.header("Authorization").starts_with("Bearer token-")) return c.data(401, "application/json", "{}");
    return c.json(200, {{"data", firstOf(tvdb_, c.query("query"))}});
  }
  if (service == "fanart") {
    // "/v3/movies/550" looks up 550; an id that does not start with a number becomes 0.
    auto it = fanart_.find(std::atoll(path.substr(std::string("/v3/movies/").size()).c_str()));
    if (it == fanart_.end()) return c.data(404, "application/json", R"({"status":"error"})");
    return c.json(200, it->second);
  }
  c.data(404, "text/plain", "no such path");
}

}  // namespace corvanta::testing
