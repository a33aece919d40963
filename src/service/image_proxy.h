#pragma once
// ImageProxy lets the web front end load poster and backdrop images through the server: an
// image of an allowed host is fetched once, kept in a disk cache named by the SHA-1 of its URL
// text, and served from there with a one-week browser cache lifetime. Only hosts on the
// allow-list (endpoints.image_hosts) are fetched, and redirects are followed only to such
// hosts. Files appear in the cache only by rename, so readers never see a partial image.
//
// Owned by the service container. No lock: requests run in parallel, and two misses for one
// URL each download into a temporary file of their own (the later rename wins).
#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include "platform/client/http_client.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/ctx.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}

namespace corvanta::service {

class ImageProxy {
 public:
  static constexpr int kMaxRedirects = 5;
  static constexpr int64_t kMaxImageBytes = 20 << 20;

  // Cache folder: cache.cache_dir + "/images" (made on the first miss); 20-second client.
  ImageProxy(const config::Config& cfg, log::Logger& log);

  // Writes the whole 200 answer and returns no error, or writes nothing and returns one of
  // "missing url", "invalid url", "host not allowed", "too many redirects", "image too
  // large", "upstream returned <status>" or a transport or file-system error.
  Status Serve(const Context& ctx, http::Ctx& w, const std::string& raw) const;

  // The image of this URL is in the cache, so Serve answers without an outside call.
  bool Cached(const std::string& raw) const;

  const std::string& cacheDir() const { return cacheDir_; }

 private:
  // The URL may be fetched: http or https on an allowed host.
  Status check(const std::string& url) const;
  struct Upstream {
    std::string contentType, etag;  // of the final answer; empty when it sent none
  };
  // Downloads url (following allowed redirects) into the cache file.
  Result<Upstream> fill(const Context& ctx, const std::string& url, const std::string& cachePath) const;

  const config::Config& cfg_;
  log::Logger& log_;
  client::HttpClient client_;
  const std::string cacheDir_;
  const std::set<std::string, std::less<>> allowHost_;
};


}  // namespace corvanta::service
