#pragma once
// A stand-in for a qBittorrent Web UI, for the cases the real one cannot be made to show or
// that need no torrent engine: login with "Ok." and an SID cookie (or "Fails."), additions
// refused with 200 "Fails." when the link is already held or starts with "bad:", a torrent
// list built from the additions, 403 for requests without the cookie. Built on
// FakeHttpService, so every request is recorded. Thread-safe.
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_http_service.h"

namespace corvanta::testing {

class FakeQBittorrent {
 public:
  FakeQBittorrent(std::string user, std::string password);

  std::string baseUrl() const { return http_.baseUrl(); }
  FakeHttpService& http() { return http_; }
  // The "urls" field of every accepted addition, in order.
  std::vector<std::string> added() const;
  // Requests whose path is exactly this one.
  size_t count(const std::string& path) const;
  // Answers every addition with this status and body from now on (0: normal behaviour).
  void failAdditions(int status, std::string body);

 private:
  void respond(http::Ctx& c);

  const std::string user_, password_;
  mutable std::mutex mu_;
  std::vector<std::string> added_;  // guarded by mu_
  int failStatus_ = 0;              // guarded by mu_
  std::string failBody_;            // guarded by mu_
  FakeHttpService http_;            // last: its workers call respond() until it is gone
};

// The value of one field of a multipart/form-data body; empty when absent.
std::string multipartField(const std::string& body, const std::string& name);

}  // namespace corvanta::testing
