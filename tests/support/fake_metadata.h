#pragma once
// One loopback server that speaks the four metadata services the scraper uses, each under its
// own paths: TMDb v3 (/3/search/movie, /3/trending/movie/day, /3/movie/popular), Bangumi
// (/search/subject/<query>), TheTVDB v4 (/v4/login, /v4/search) and Fanart.tv v3
// (/v3/movies/<id>). Answers come from tables the test fills (query text -> first result);
// each service can be switched to fail (500) or to answer a broken body, and all can be slowed
// down. Every request is recorded. Thread-safe.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "support/fake_http_service.h"

namespace corvanta::testing {

class FakeMetadata {
 public:
  enum class Mode { Answer, Fail, Broken };
  using Json = nlohmann::ordered_json;

  FakeMetadata();

  // Points the four endpoint settings at this server.
  void pointAt(config::Config& cfg) const;
  std::string base() const { return http_.baseUrl(); }

  // The first result for a query (TMDb "results"[0], Bangumi "list"[0], TheTVDB "data"[0]).
  void tmdbMovie(const std::string& query, Json result);
  void bangumiSubject(const std::string& query, Json subject);
  void tvdbSeries(const std::string& query, Json entry);
  void fanartMovie(int64_t tmdbID, Json answer);  // unknown ids answer 404
  void tmdbList(Json results);                    // trending and popular
  void tvdbLoginStatus(int status);               // 200 by default

  // service: "tmdb", "bangumi", "thetvdb" or "fanart".
  void setMode(const std::string& service, Mode mode);
  void setLatency(std::chrono::milliseconds latency) { latency_.store(latency); }

  // Recorded requests whose path starts with prefix.
  std::vector<RecordedRequest> requests(const std::string& prefix = "") const;
  void clearRequests() { http_.clearRequests(); }

 private:
  void answer(http::Ctx& c);
  Mode modeOf(const std::string& service) const;

  mutable std::mutex mu_;
  std::map<std::string, Json> tmdb_, bangumi_, tvdb_;  // guarded by mu_
  std::map<int64_t, Json> fanart_;                       // guarded by mu_
  Json list_ = Json::array();                            // guarded by mu_
  std::map<std::string, Mode> modes_;                    // guarded by mu_
  int loginStatus_ = 200;                                // guarded by mu_
  int logins_ = 0;                                       // guarded by mu_
  std::atomic<std::chrono::milliseconds> latency_{std::chrono::milliseconds(0)};
  FakeHttpService http_;  // last: stopped first, before the tables go away
};

}  // namespace corvanta::testing
