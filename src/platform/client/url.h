#pragma once
// URL text rules for outbound requests: the two escaping forms (query values, where a space is
// "+", and path segments, where it is "%20"), form bodies, URLs stripped of their query for
// error texts and logs, and resolving a redirect's Location against the URL that sent it.
// Pure functions; thread-safe.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta::client {

// Unreserved characters (A-Z a-z 0-9 - _ . ~) stay; a space becomes "+"; the rest %XX.
std::string queryEscape(std::string_view s);
// One URL path segment: unreserved characters and "$ & + : = @" stay; everything else
// (space, "/", "?", ";", ",", non-ASCII bytes) becomes %XX.
std::string pathEscape(std::string_view s);
// Only unreserved characters stay; everything else, a space included, becomes %XX.
std::string percentEscape(std::string_view s);

using Params = std::vector<std::pair<std::string, std::string>>;
// "k=v&k2=v2" with queryEscape on both sides; keys sorted, values of one key in given order.
std::string encodeSorted(Params params);
// The same in the order given.
std::string encodeInOrder(const Params& params);

// The URL without "?query", "#fragment" and user information ("user:pass@"): the form that
// error texts and logs may show.
std::string withoutQuery(std::string_view url);

// The absolute URL a reference (a Location header) names relative to base; nullopt when the
// result is not a valid absolute URL.
std::optional<std::string> resolveReference(const std::string& base, const std::string& ref);

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  int port = 0;        // the explicit port, else the scheme's default (80/443), else 0
  bool explicitPort = false;
};
// Parses an absolute URL; nullopt when it is not one.
std::optional<UrlParts> parseUrl(const std::string& url);

}  // namespace corvanta::client
