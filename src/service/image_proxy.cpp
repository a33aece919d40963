/*
 * Serves remote images through a disk cache keyed by the hash of the requested URL. Serve checks
 * the URL's host against the configured list, opens the cached file, and on a miss has fill
 * download it first. fill follows redirects itself, so that each new address goes through the same
 * check, and writes to a temporary file that takes the cache name after the download succeeded.
 * Cached answers from the disk alone and fetches nothing.
 */
#include "service/image_proxy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "config/config.h"
#include "platform/client/url.h"
#include "platform/crypto/hash.h"
#include "platform/http/http_date.h"
#include "platform/http/mime.h"
#include "platform/http/status.h"
#include "platform/unique_fd.h"
#include "service/provider_http.h"

namespace corvanta::service {

namespace {

constexpr const char* kCacheControl = "public, max-age=604800";


// Reads errno, so it must be called straight after the failing call.
Error sysError(const std::string& what, const std::string& path) {
  return Error(what + " " + path + ": " + std::strerror(errno));
}

// A temporary download that is removed unless it was renamed into place.
class TempFile {
 public:
  // mkstemps replaces the six X characters in path_ itself, so path_ then holds the real name; 4
  // is the length of the ".tmp" suffix it must leave alone.
  explicit TempFile(const std::string& dir) : path_(dir + "/img-XXXXXX.tmp") { fd_.reset(::mkstemps(path_.data(), 4)); }
  ~TempFile() {
    fd_.reset();
    if (!kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  bool opened() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // Closes the file and renames it to target.
  Status commit(const std::string& target) {
    // release() gives the descriptor up first, so the destructor cannot close it a second time; a
    // failed close may mean lost data and stops the rename.
    if (::close(fd_.release()) != 0) return fail(sysError("close", path_));
    // Both names lie in the cache directory, so the rename replaces the target in one step and a
    // reader never opens a half-written image.
    if (::rename(path_.c_str(), target.c_str()) != 0) return fail(sysError("rename", path_));
    kept_ = true;
    return ok();
  }
  // Empties the file for the next redirect hop.
  bool reset() const { return ::ftruncate(fd_.get(), 0) == 0 && ::lseek(fd_.get(), 0, SEEK_SET) == 0; }

 private:
  std::string path_;
  UniqueFd fd_;
  bool kept_ = false;
};

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

ImageProxy::ImageProxy(const config::Config& cfg, log::Logger& log)
    : cfg_(cfg),
      log_(log),
      client_(provider::timeoutOnly(std::chrono::seconds(20))),
      cacheDir_((std::filesystem::path(cfg.Cache.CacheDir) / "images").string()),
      allowHost_(cfg.Endpoints.ImageHosts.begin(), cfg.Endpoints.ImageHosts.end()) {}

// Scheme and host are both required, which also turns away relative addresses.
Status ImageProxy::check(const std::string& url) const {
  auto u = client::parseUrl(url);
  if (!u || u->scheme.empty() || u->host.empty()) return fail("invalid url");
  if (u->scheme != "http" && u->scheme != "https") return fail("invalid url");
  // An explicit port is part of the name checked: "host:443" is not "host".
  const std::string host = u->explicitPort ? u->host + ":" + std::to_string(u->port) : u->host;
  if (!allowHost_.contains(host)) return fail("host not allowed");
  return ok();
}

Result<ImageProxy::Upstream> ImageProxy::fill(const Context& ctx, const std::string& url,
                                              const std::string& cachePath) const {
  std::error_code ec;
  std::filesystem::create_directories(cacheDir_, ec);
  if (ec) return fail("mkdir " + cacheDir_ + ": " + ec.message());
  TempFile tmp(cacheDir_);
  if (!tmp.opened()) return fail(sysError("create temp file in", cacheDir_));

  std::string target = url;
  // Each pass is one request; hop counts the redirects followed so far, so kMaxRedirects of them
  // are allowed and the next one fails.
  for (int hop = 0;; ++hop) {
    int64_t written = 0;
    bool tooLarge = false;
    std::string writeError;
    client::Request req = provider::request("GET", target);
    req.headers.push_back({"User-Agent", provider::kUserAgent});
    req.onBody = [&](std::string_view chunk) {
      // Counted before writing, so the chunk that would cross the limit never reaches the disk.
      written += int64_t(chunk.size());
      // Sets the flag and returns false, which stops the transfer.
      if (written > kMaxImageBytes) return !(tooLarge = true);
      while (!chunk.empty()) {
        ssize_t n = ::write(tmp.fd(), chunk.data(), chunk.size());
        // write may be interrupted or take part of the chunk; the loop goes on with what is left.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          writeError = sysError("write", tmp.path()).message();
          return false;
        }
        chunk.remove_prefix(size_t(n));
      }
      return true;
    };
    auto resp = client_.Do(ctx, req);
    // The callback's own reasons are tested before resp, so the caller learns why the transfer was
    // stopped and not just that it failed.
    if (tooLarge) return fail("image too large");
    if (!writeError.empty()) return fail(writeError);
    if (!resp) return fail(resp.error());

    const std::string location = resp->header("Location");
    if (isRedirect(resp->status) && !location.empty()) {
      if (hop >= kMaxRedirects) return fail("too many redirects");
      // Location may be relative, so it is resolved against the address of this hop, not the one
      // first asked for.
      auto next = client::resolveReference(target, location);
      if (!next) return fail("invalid url");
      // Every hop must be a URL the proxy would fetch itself.
      if (auto st = check(*next); !st) return fail(st.error());
      // The redirect's own body has been written to the file by now and must not end up in front
      // of the image.
      if (!tmp.reset()) return fail(sysError("truncate", tmp.path()));
      target = *next;
      continue;
    }
    // Tested before the commit, so an error page is never stored as an image.
    if (resp->status >= 400)
      return fail("upstream returned " + std::to_string(resp->status) + " " +
                  std::string(http::statusText(int(resp->status))));
    if (auto st = tmp.commit(cachePath); !st) return fail(st.error());
    return Upstream{resp->header("Content-Type"), resp->header("ETag")};
  }
}

bool ImageProxy::Cached(const std::string& raw) const {
  if (raw.empty() || !check(raw)) return false;
  return ::access((cacheDir_ + "/" + crypto::hex(crypto::sha1(raw))).c_str(), F_OK) == 0;
}

Status ImageProxy::Serve(const Context& ctx, http::Ctx& w, const std::string& raw) const {
  if (raw.empty()) return fail("missing url");
  if (auto st = check(raw); !st) return st;
  // The hash gives a name of fixed length without slashes, whatever the URL contains. It covers
  // the URL as asked for, so a redirected image is found again under its first address.
  const std::string cachePath = cacheDir_ + "/" + crypto::hex(crypto::sha1(raw));

  // Stays empty on a cache hit: the type is then detected from the file's first bytes and no ETag
  // is sent.
  Upstream upstream;
  int fd = ::open(cachePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    auto filled = fill(ctx, raw, cachePath);
    if (!filled) return fail(filled.error());
    upstream = std::move(*filled);
    // The temporary file's descriptor was closed by the commit, so the image is opened under its
    // final name.
    fd = ::open(cachePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(sysError("open", cachePath));
  }
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(sysError("stat", cachePath));

  std::string type = upstream.contentType;
  if (type.empty()) {
    char head[http::kSniffLength];
    // pread leaves the file offset at the start; a failed or empty read gives an empty view to
    // detect from.
    ssize_t n = ::pread(file.get(), head, sizeof head, 0);
    type = http::detectContentType(std::string_view(head, n > 0 ? size_t(n) : 0));
  }
  auto* transport = w.transport();
  if (!transport) return fail("no connection to answer on");

  w.setHeader("Cache-Control", kCacheControl);
  if (!upstream.etag.empty()) w.setHeader("ETag", upstream.etag);
  w.setHeader("Last-Modified",
              http::formatHttpDate(std::chrono::system_clock::time_point(
                  std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec))));
  w.setHeader("Content-Type", type);
  w.setHeader("Accept-Ranges", "bytes");
  // Size and date come from the open descriptor, so they describe the file being sent even if the
  // cache name is replaced meanwhile.
  w.setHeader("Content-Length", std::to_string(st.st_size));
  w.markHijacked(200);
  // The client's conditional and range headers are not consulted: always the whole image.
  transport->sendFile(200, w.responseHeaders(), file.get(), {{0, int64_t(st.st_size), ""}}, "",
                      w.method() == "HEAD");
  return ok();
}

}  // namespace corvanta::service
