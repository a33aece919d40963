#include "platform/client/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "platform/ascii_text.h"

namespace corvanta::client {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

template <class Keep>
std::string escapeWith(std::string_view s, Keep keep, bool spaceAsPlus) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string encodePairs(const Params& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += queryEscape(k);
    out += '=';
    out += queryEscape(v);
  }
  return out;
}

struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

}  // namespace

std::string queryEscape(std::string_view s) { return escapeWith(s, unreserved, true); }

std::string pathEscape(std::string_view s) {
  return escapeWith(
      s,
      [](unsigned char c) {
        return unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
      },
      false);
}

std::string percentEscape(std::string_view s) { return escapeWith(s, unreserved, false); }

std::string encodeSorted(Params params) {
  std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return encodePairs(params);
}

std::string encodeInOrder(const Params& params) { return encodePairs(params); }

std::string withoutQuery(std::string_view url) {
  auto cut = url.find_first_of("?#");
  std::string out(cut == std::string_view::npos ? url : url.substr(0, cut));
  // A password written into the address ("http://user:pass@host/") goes too.
  if (auto scheme = out.find("://"); scheme != std::string::npos) {
    size_t start = scheme + 3, end = out.find('/', start);
    size_t at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= start) out.erase(start, at + 1 - start);
  }
  return out;
}

std::optional<std::string> resolveReference(const std::string& base, const std::string& ref) {
  // curl_url mishandles a reference that is only a fragment; the target is then the base itself.
  if (!ref.empty() && ref[0] == '#') return base.substr(0, base.find('#'));
  UrlHandle u;
  if (curl_url_set(u.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.h, CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  return u.get(CURLUPART_URL);
}

std::optional<UrlParts> parseUrl(const std::string& url) {
  UrlHandle u;
  if (curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  auto scheme = u.get(CURLUPART_SCHEME);
  auto host = u.get(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  UrlParts parts;
  parts.scheme = toLowerASCII(*scheme);
  parts.host = toLowerASCII(*host);
  if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  if (auto port = u.get(CURLUPART_PORT)) {
    parts.port = std::atoi(port->c_str());
    parts.explicitPort = true;
  } else if (parts.scheme == "http") {
    parts.port = 80;
  } else if (parts.scheme == "https") {
    parts.port = 443;
  }
  return parts;
}

}  // namespace corvanta::client
