/*
 * Keeps both sides of one HTTP exchange and runs the handler chain over them. The constructor
 * splits and decodes the target once, while the query string is parsed on first lookup. Normal
 * answers gather in respHeaders_ and respBody_, and written_ makes later calls of noBody keep the
 * first status. startStream and upgradeWebSocket go to the transport instead and record that
 * through markHijacked, after which both return null. clientIP depends on the test given to
 * setTrustedProxy, and next on the chain given to setHandlers.
 */
#include "platform/http/ctx.h"

#include "platform/http/ip.h"
#include "platform/http/status.h"
#include "platform/http/url.h"
#include "platform/markup_escape.h"

namespace corvanta::http {

namespace {

// Folds ASCII letters only, so header comparison does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// True when any value of header `name` lists `token` (comma-separated, case-insensitive).
bool headerHasToken(const Headers& h, const std::string& name, std::string_view token) {
  auto [b, e] = h.equal_range(name);
  // A repeated header counts as one list: "keep-alive" on one line and "Upgrade" on the next still
  // yields the token "upgrade".
  for (auto it = b; it != e; ++it) {
    std::string_view v = it->second;
    while (!v.empty()) {
      auto comma = v.find(',');
      if (equalsIgnoreCase(trim(v.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return false;
}

// Location values keep ASCII; other bytes are percent-escaped.
std::string hexEscapeNonASCII(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: c >> 4 indexes kHex, and a negative char would index before it.
  // Bytes C3 A9 become "%C3%A9"; an existing '%' is ASCII and passes through, so escapes already
  // present are not doubled.
  for (unsigned char c : s) {
    if (c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

// A colon marks a scheme only when it comes before any '/', '?' or '#'. "mailto:x" has one, "/a:b"
// and "a?u=b:c" do not. With no such delimiter find_first_of gives npos, and any colon counts.
bool hasSchemeOrHost(std::string_view url) {
  if (url.starts_with("//")) return true;
  auto colon = url.find(':');
  return colon != std::string_view::npos && colon < url.find_first_of("/?#");
}

}  // namespace

// Two names are the same key when neither sorts before the other, so lookups ignore ASCII case. A
// name that is a prefix of another sorts first, which keeps the order strict, as the multimap
// requires.
bool HeaderLess::operator()(const std::string& a, const std::string& b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = lower(a[i]), y = lower(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

Ctx::Ctx(std::string method, std::string target, Headers headers, std::string body, std::string peerAddress,
         Context ctx, Transport* transport)
    : method_(std::move(method)),
      target_(std::move(target)),
      reqHeaders_(std::move(headers)),
      body_(std::move(body)),
      peer_(std::move(peerAddress)),
      ctx_(std::move(ctx)),
      transport_(transport) {
  // The split runs on the member target_, already filled by the initialiser list; the parameter it
  // came from has been moved from by now.
  auto parts = splitTarget(target_);
  rawPath_ = std::string(parts.rawPath);
  rawQuery_ = std::string(parts.rawQuery);
  // The server refuses targets with bad escapes before a Ctx exists; keep the raw form otherwise.
  auto decoded = unescapePath(parts.rawPath);
  path_ = decoded ? std::move(*decoded) : rawPath_;
}

std::string Ctx::query(std::string_view key) const { return queryOpt(key).value_or(std::string()); }

std::optional<std::string> Ctx::queryOpt(std::string_view key) const {
  if (rawQuery_.empty()) return std::nullopt;
  // The parsed map is kept for the rest of the exchange. This const method writes to it, so even
  // concurrent lookups on one Ctx would race.
  if (!queryCache_) queryCache_ = parseQuery(rawQuery_);
  auto it = queryCache_->find(std::string(key));
  if (it == queryCache_->end()) return std::nullopt;
  return it->second;
}

std::string Ctx::header(std::string_view name) const {
  auto it = reqHeaders_.find(std::string(name));
  return it == reqHeaders_.end() ? std::string() : it->second;
}

std::string Ctx::param(std::string_view name) const {
  for (const auto& [k, v] : params_)
    if (k == name) return v;
  return {};
}

std::string Ctx::peerIP() const {
  std::string_view p = peer_;
  // "[v6]:port" gives the text between the brackets. Otherwise the port is cut only when there is
  // exactly one colon; with two or more the text is a bare IPv6 address and is returned whole.
  if (p.starts_with('[')) {
    auto close = p.find(']');
    return std::string(p.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  auto colon = p.find(':');
  if (colon != std::string_view::npos && p.find(':', colon + 1) == std::string_view::npos)
    return std::string(p.substr(0, colon));
  return std::string(p);
}

// Each proxy appends the address it got the request from, so only entries added by trusted
// proxies can be believed: the client is the rightmost entry that is not a trusted proxy
// (whatever the client wrote further left is ignored). Empty when the header is absent or an
// entry that would be believed is no address.
std::string Ctx::forwardedClient() const {
  // Entries from repeated headers are joined in arrival order, since the multimap keeps equal keys
  // in the order they were inserted. The views point into reqHeaders_.
  std::vector<std::string_view> entries;
  auto [from, to] = reqHeaders_.equal_range("X-Forwarded-For");
  for (auto it = from; it != to; ++it) {
    std::string_view rest = it->second;
    for (;;) {
      auto comma = rest.find(',');
      entries.push_back(trim(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Walks from the nearest hop outwards. For "x, client, proxy" with only proxy trusted, it skips
  // proxy and returns client without looking at x. If all entries are trusted, the leftmost is
  // returned.
  for (size_t i = entries.size(); i-- > 0;) {
    if (!isIP(entries[i])) return {};
    if (i == 0 || !trusted_(std::string(entries[i]))) return std::string(entries[i]);
  }
  return {};
}

std::string Ctx::clientIP() const {
  std::string peer = peerIP();
  // Forwarding headers count only when the direct peer is trusted. This test also guards
  // forwardedClient, which calls trusted_ unchecked; calling an empty std::function throws.
  if (!trusted_ || !trusted_(peer)) return peer;
  if (auto forwarded = forwardedClient(); !forwarded.empty()) return forwarded;
  auto real = reqHeaders_.find("X-Real-IP");
  if (real != reqHeaders_.end()) {
    std::string_view v = trim(real->second);
    if (isIP(v)) return std::string(v);
  }
  return peer;
}

std::string Ctx::get(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

void Ctx::next() {
  if (!chain_ || aborted()) return;
  // index_ is shared by nested calls. In a chain of three, if handler 0 calls next, the inner loop
  // runs 1 and 2 and leaves index_ at 3; the outer loop then moves to 4 and stops, so no handler
  // runs twice.
  ++index_;
  while (index_ < static_cast<long>(chain_->size())) {
    (*chain_)[static_cast<size_t>(index_)](*this);
    if (aborted()) return;
    ++index_;
  }
}

void Ctx::setHeader(const std::string& name, std::string value) {
  // Erases every value stored under the name in whatever case, so one value remains; addHeader
  // keeps the earlier ones.
  respHeaders_.erase(name);
  respHeaders_.emplace(canonicalHeaderKey(name), std::move(value));
}

void Ctx::addHeader(const std::string& name, std::string value) {
  respHeaders_.emplace(canonicalHeaderKey(name), std::move(value));
}

// The first status wins and later bodies are appended, as with a response written in pieces.
void Ctx::data(int status, std::string_view contentType, std::string body) {
  // Has to run before noBody, which sets written_. A type chosen earlier by a handler or filter
  // wins over the argument.
  if (!written_ && !contentType.empty() && respHeaders_.find("Content-Type") == respHeaders_.end())
    respHeaders_.emplace("Content-Type", std::string(contentType));
  noBody(status);
  if (respBody_.empty())
    respBody_ = std::move(body);
  else
    respBody_ += body;
}

void Ctx::json(int status, const json::Json& value) {
  data(status, "application/json; charset=utf-8", json::dump(value));
}

void Ctx::string(int status, std::string text) { data(status, "text/plain; charset=utf-8", std::move(text)); }

void Ctx::noBody(int status) {
  // Keeps the first status but does not stop data from appending more body.
  if (written_) return;
  status_ = status;
  written_ = true;
}

void Ctx::redirect(int status, const std::string& location) {
  std::string url = location;
  // For a request path "/a/b", the location "c?x=1" becomes "/a/c?x=1": everything after the last
  // slash of the path is replaced.
  if (!hasSchemeOrHost(url)) {
    // Relative locations become absolute against the request path, keeping a trailing slash.
    if (url.empty() || url.front() != '/') url = path_.substr(0, path_.rfind('/') + 1) + url;
    // The query is set aside so that cleanPath sees only the path and dots or slashes in the query
    // stay as given.
    std::string query;
    if (auto q = url.find('?'); q != std::string::npos) {
      query = url.substr(q);
      url.resize(q);
    }
    bool trailing = url.ends_with('/');
    url = cleanPath(url);
    if (trailing && !url.ends_with('/')) url += '/';
    url += query;
  }
  // Noted before the type is set below, because the later test needs to know what the caller had
  // chosen. A caller that set its own type gets no generated link body; HEAD gets the type but no
  // body.
  bool hadType = respHeaders_.find("Content-Type") != respHeaders_.end();
  setHeader("Location", hexEscapeNonASCII(url));
  if (!hadType && (method_ == "GET" || method_ == "HEAD")) setHeader("Content-Type", "text/html; charset=utf-8");
  noBody(status);
  if (!hadType && method_ == "GET")
    respBody_ +=
        "<a href=\"" + escapeMarkup(url, QuoteEscape::numeric) + "\">" + std::string(statusText(status)) + "</a>.\n\n";
}

// Leaves hijacked_ as it is: what went out through the transport cannot be taken back. The chain
// position is not touched either.
void Ctx::resetResponse() {
  status_ = 200;
  written_ = false;
  respHeaders_.clear();
  respBody_.clear();
}

void Ctx::markHijacked(int status) {
  // Unlike noBody, this replaces a status committed earlier, because this one has gone out
  // directly.
  status_ = status;
  written_ = true;
  hijacked_ = true;
}

std::shared_ptr<StreamWriter> Ctx::startStream(int status, const Headers& headers) {
  if (!transport_ || hijacked_) return nullptr;
  Headers all = respHeaders_;
  // Erasing is a separate pass: done inside the insert loop, it would drop the first of two values
  // the caller passes under one name.
  for (const auto& kv : headers) all.erase(kv.first);
  for (const auto& [k, v] : headers) all.emplace(canonicalHeaderKey(k), v);
  auto writer = transport_->startStream(status, all);
  markHijacked(status);
  respHeaders_ = std::move(all);
  return writer;
}

std::shared_ptr<WebSocket> Ctx::upgradeWebSocket() {
  // Gives each refusal the supported version header and a short text body, and returns null so
  // that the checks can return its result directly.
  auto refuse = [this](int status) -> std::shared_ptr<WebSocket> {
    setHeader("Sec-Websocket-Version", "13");
    data(status, "text/plain; charset=utf-8", std::string(statusText(status)) + "\n");
    return nullptr;
  };
  // Nothing is written here, since the connection already belongs to another answer.
  if (hijacked_) return nullptr;
  // Both headers are lists that may hold more than the wanted token, such as "keep-alive,
  // Upgrade", so comparing the whole value would refuse valid requests.
  if (!headerHasToken(reqHeaders_, "Connection", "upgrade") || !headerHasToken(reqHeaders_, "Upgrade", "websocket"))
    return refuse(400);
  if (method_ != "GET") return refuse(405);
  if (header("Sec-WebSocket-Version") != "13") return refuse(400);
  std::string key = header("Sec-WebSocket-Key");
  // The key is 16 random bytes in base64: 24 characters ending in "==".
  if (key.size() != 24 || !key.ends_with("==")) return refuse(400);
  if (!transport_) return refuse(400);
  auto ws = transport_->upgradeWebSocket(*this);
  if (!ws) {
    if (!hijacked_) return refuse(400);
    return nullptr;
  }
  // Records the 101 so that status() matches and later stream or upgrade calls return null.
  markHijacked(101);
  return ws;
}

}  // namespace corvanta::http
