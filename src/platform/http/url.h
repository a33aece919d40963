#pragma once
// Request-target and query text rules shared by Ctx, the router and file serving: splitting a
// target into path and query, percent decoding (paths keep '+', queries turn it into a space),
// query parsing (pairs split on '&', a pair containing ';' is dropped, a pair with a bad escape
// is dropped), lexical path cleaning, and the canonical spelling of header names.
// Pure functions; thread-safe.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::http {

struct TargetParts {
  std::string_view rawPath;   // as sent, "/" for an absolute-form target without a path
  std::string_view rawQuery;  // after '?', without it
};
// Splits origin-form ("/a?b"), absolute-form ("http://host/a?b") and "*" targets.
TargetParts splitTarget(std::string_view target);

// Percent decoding. nullopt on a malformed escape ("%zz", a trailing "%").
std::optional<std::string> unescapePath(std::string_view s);
std::optional<std::string> unescapeQuery(std::string_view s);  // '+' becomes ' '

// Decoded key -> values, in the order of the query text.
std::multimap<std::string, std::string> parseQuery(std::string_view rawQuery);

// Lexical cleaning: repeated slashes, "." and ".." elements removed; "" becomes "/";
// a trailing slash is dropped (except for "/").
std::string cleanPath(std::string_view p);
// Joins a group prefix and a relative route path, keeping a trailing slash of the relative part.
std::string joinPaths(std::string_view base, std::string_view relative);

// "content-type" -> "Content-Type"; names with characters outside a token are returned as is.
std::string canonicalHeaderKey(std::string_view name);

// True for the characters an HTTP token (header name, method) may hold.
bool isTokenChar(char c);

}  // namespace corvanta::http
