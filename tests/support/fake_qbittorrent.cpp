/*
 * Plays a torrent client's web API: login hands out a fixed cookie that the other paths require.
 * Accepted links go into one list, which drives the duplicate check, the torrent listing and
 * added(). That list and the forced failure are guarded by mu_; the credentials are const and need
 * no lock.
 */
#include "support/fake_qbittorrent.h"

#include <nlohmann/json.hpp>

#include "platform/client/url.h"

namespace corvanta::testing {

std::string multipartField(const std::string& body, const std::string& name) {
  // Matches only when the name ends the part's headers; a part with a filename or Content-Type
  // after it reads as absent.
  const std::string marker = "name=\"" + name + "\"\r\n\r\n";
  auto at = body.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  return body.substr(at, body.find("\r\n--", at) - at);
}

FakeQBittorrent::FakeQBittorrent(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)), http_([this](http::Ctx& c) { respond(c); }) {}

std::vector<std::string> FakeQBittorrent::added() const {
  std::lock_guard lk(mu_);
  return added_;
}

size_t FakeQBittorrent::count(const std::string& path) const {
  size_t n = 0;
  for (const auto& r : http_.requests()) n += r.path == path;
  return n;
}

void FakeQBittorrent::failAdditions(int status, std::string body) {
  std::lock_guard lk(mu_);
  failStatus_ = status;
  failBody_ = std::move(body);
}

void FakeQBittorrent::respond(http::Ctx& c) {
  if (c.path() == "/api/v2/auth/login") {
    const std::string expected = client::encodeSorted({{"username", user_}, {"password", password_}});
    // The body is compared whole, so another field order or escaping also counts as a wrong login.
    // The refusal is still a 200; only the text differs.
    if (c.body() != expected) return c.string(200, "Fails.");
    c.setHeader("Set-Cookie", "SID=fake-session; HttpOnly; path=/");
    return c.string(200, "Ok.");
  }
  if (c.header("Cookie").find("SID=fake-session") == std::string::npos) return c.string(403, "Forbidden");
  std::lock_guard lk(mu_);
  if (c.path() == "/api/v2/torrents/add") {
    // Returns before the link is stored, so a forced failure leaves added() unchanged.
    if (failStatus_) return c.string(failStatus_, failBody_);
    const std::string link = multipartField(c.body(), "urls");
    if (link.starts_with("bad:") || std::find(added_.begin(), added_.end(), link) != added_.end())
      return c.string(200, "Fails.");
    added_.push_back(link);
    return c.string(200, "Ok.");
  }
  if (c.path() == "/api/v2/torrents/info") {
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < added_.size(); ++i) {
      std::string hash = "h";
      // Links are only appended, so a torrent keeps its hash: the first is h0, the second h1.
      hash += std::to_string(i);
      list.push_back({{"hash", hash},
                      {"name", added_[i]},
                      {"state", "metaDL"},
                      {"progress", 0},
                      {"size", 0},
                      {"extra_field", true}});
    }
    return c.data(200, "application/json", list.dump());
  }
  // Nothing is removed: the link stays listed, and adding it again still gets "Fails.".
  if (c.path() == "/api/v2/torrents/delete") return c.noBody(200);
  c.string(404, "Not Found");
}

}  // namespace corvanta::testing
