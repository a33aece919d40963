/*
 * Talks to one qBittorrent Web UI using a cookie session. Each public request takes mu_, lets
 * ensureAuth log in if the jar has no fitting cookie, builds the call with request() and then
 * judges the answer. Status alone is not enough for login and add, where the body text also
 * decides. The private helpers read cfg_ without locking, so they rely on the caller holding mu_.
 */
#include "service/qbittorrent.h"

#include <fmt/format.h>
#include <strings.h>

#include "platform/client/url.h"
#include "service/adapter_http.h"
#include "service/download_adapter.h"
#include "service/text.h"

namespace corvanta::service {

namespace {

// The jar's own rule: the host that set the cookie, or any host below the domain it names.
bool cookieForHost(const client::Cookie& c, const std::string& host) {
  std::string_view domain(c.domain);
  // ".example.org" and "example.org" name the same domain. Only the domain is lower-cased below,
  // so host must already be in lower case.
  if (domain.starts_with('.')) domain.remove_prefix(1);
  const std::string lower = toLowerASCII(domain);
  if (lower == host) return true;
  // The character before the suffix must be a dot. For "example.org", host "ui.example.org" has
  // '.' at index 14 - 11 - 1 = 2 and matches; "myexample.org" has 'y' at index 1 and does not. The
  // size test keeps that index from wrapping below zero.
  return c.includeSubdomains && host.size() > lower.size() && host.ends_with(lower) &&
         host[host.size() - lower.size() - 1] == '.';
}

}  // namespace

// Starts without a user name or password; these come only through Configure.
QBitClient::QBitClient(log::Logger& log, std::string baseURL, std::chrono::milliseconds timeout)
    : log_(log), cfg_{std::move(baseURL), "", ""}, client_(adapterClientOptions(timeout, true)) {}

void QBitClient::Configure(std::string baseURL, std::string username, std::string password) {
  std::lock_guard lk(mu_);
  cfg_ = {std::move(baseURL), std::move(username), std::move(password)};
  // A cookie from the old settings could still fit the host, for example when only the password
  // changed, and ensureAuth would then skip the login.
  client_.clearCookies();
}

client::Request QBitClient::request(std::string method, const std::string& path) const {
  client::Request req;
  req.method = std::move(method);
  // Without the trim, a base URL ending in "/" would give "//api/v2/...".
  req.url = trimTrailingSlashes(cfg_.BaseURL) + path;
  // The Web UI's cross-site check can reject a request whose Referer does not match its own host.
  req.headers = {{"Referer", cfg_.BaseURL}};
  return req;
}

Status QBitClient::Login(const Context& ctx) {
  if (cfg_.BaseURL.empty()) return fail("qbittorrent base url not configured");
  auto req = request("POST", "/api/v2/auth/login");
  req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  req.body = client::encodeSorted({{"username", cfg_.Username}, {"password", cfg_.Password}});
  auto resp = client_.Do(ctx, req);
  if (!resp) return fail(resp.error());
  const std::string body(trimSpace(resp->body));
  // The Web UI can answer wrong credentials with 200 and "Fails.", so the body must read exactly
  // "Ok." after trimming.
  if (resp->status >= 400 || body != "Ok.") return fail("qbittorrent login failed: " + body);
  return ok();
}

Status QBitClient::ensureAuth(const Context& ctx) {
  // Login sends nothing in this case; it is called for its "not configured" error.
  if (cfg_.BaseURL.empty()) return Login(ctx);
  auto url = client::parseUrl(cfg_.BaseURL);
  if (!url) return fail(fmt::format("parse \"{}\": invalid URL", cfg_.BaseURL));
  // Looks only at the jar and sends no request. A cookie for another host, or one with an empty
  // value, does not count as a session.
  for (const auto& c : client_.cookies())
    if (cookieForHost(c, url->host) && strcasecmp(c.name.c_str(), "SID") == 0 && !c.value.empty()) return ok();
  return Login(ctx);
}

Status QBitClient::AddTorrent(const Context& ctx, const std::string& magnetOrURL, const std::string& savePath) {
  std::lock_guard lk(mu_);
  if (auto st = ensureAuth(ctx); !st) return st;
  auto req = request("POST", "/api/v2/torrents/add");
  req.multipart.push_back({"urls", magnetOrURL, "", ""});
  // Left out when empty, so the Web UI uses its own default folder.
  if (!savePath.empty()) req.multipart.push_back({"savepath", savePath, "", ""});
  auto resp = client_.Do(ctx, req);
  if (!resp) return fail(resp.error());
  const std::string body(trimSpace(resp->body));
  // 200 "Fails." is how the Web UI refuses a duplicate or a link it cannot take.
  if (resp->status < 400 && body == "Fails.")
    return fail(wrap(fmt::format("qbittorrent add: {}", resp->status), ErrQBitAddRefused));
  // Reached with "Fails." only at 400 or above, which is reported as a plain error:
  // ErrQBitAddRefused is kept for answers below 400.
  if (resp->status >= 400) return fail(fmt::format("qbittorrent add: {}: {}", resp->status, body));
  return ok();
}

Result<std::vector<QBitTorrent>> QBitClient::List(const Context& ctx, const std::string& filter) {
  std::lock_guard lk(mu_);
  if (auto st = ensureAuth(ctx); !st) return fail(st.error());
  auto req = request("GET", "/api/v2/torrents/info");
  // Escaped so that a character such as "&" in the filter cannot start another query parameter.
  if (!filter.empty()) req.url += "?filter=" + client::queryEscape(filter);
  auto resp = client_.Do(ctx, req);
  if (!resp) return fail(resp.error());
  if (resp->status >= 400) return fail(fmt::format("qbittorrent list: {}", resp->status));
  return parseQBitTorrents(resp->body);
}

Status QBitClient::Delete(const Context& ctx, const std::string& hash, bool deleteFiles) {
  std::lock_guard lk(mu_);
  if (auto st = ensureAuth(ctx); !st) return st;
  auto req = request("POST", "/api/v2/torrents/delete");
  req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  req.body = client::encodeSorted({{"hashes", hash}, {"deleteFiles", deleteFiles ? "true" : "false"}});
  auto resp = client_.Do(ctx, req);
  if (!resp) return fail(resp.error());
  // Only the status is judged; unlike in AddTorrent, the body is not read.
  if (resp->status >= 400) return fail(fmt::format("qbittorrent delete: {}", resp->status));
  return ok();
}

}  // namespace corvanta::service
