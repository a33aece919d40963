/*
 * Decides whether a response may be gzipped by ranking gzip against the plain body. The request
 * overload joins the header lines into one value; the other overload splits it at commas, and each
 * element at semicolons, keeping a weight in thousandths for gzip, identity and the wildcard.
 * Whole numbers make the final comparison exact.
 */
#include "platform/http/accept_encoding.h"

#include <algorithm>
#include <optional>
#include <string>

namespace corvanta::http {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The second argument must already be in lower case; only ASCII letters of the first are folded,
// whatever the locale.
bool equalsLower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    if (ch != lower[i]) return false;
  }
  return true;
}

// A qvalue in thousandths: "0", "0.5", "1", "1.000"; nullopt when malformed or above 1.
std::optional<int> parseQ(std::string_view v) {
  if (v.empty() || (v[0] != '0' && v[0] != '1')) return std::nullopt;
  int whole = v[0] - '0', frac = 0, digits = 0;
  if (v.size() > 1) {
    // Five characters allow at most three decimals, as in "0.125".
    if (v[1] != '.' || v.size() > 5) return std::nullopt;
    for (char ch : v.substr(2)) {
      if (ch < '0' || ch > '9') return std::nullopt;
      frac = frac * 10 + (ch - '0');
      ++digits;
    }
  }
  // Pads to three decimals: "0.5" has frac 5 after one digit and becomes 500.
  for (; digits < 3; ++digits) frac *= 10;
  if (whole == 1 && frac != 0) return std::nullopt;
  return whole * 1000 + frac;
}

}  // namespace

bool prefersGzip(std::string_view header) {
  std::optional<int> gzip, identity, any;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view element = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);

    const size_t semi = element.find(';');
    const std::string_view coding = trim(element.substr(0, semi));
    if (coding.empty()) continue;
    // A coding without a q parameter has full weight.
    std::optional<int> q = 1000;
    for (std::string_view params = semi == std::string_view::npos ? "" : element.substr(semi + 1);
         !params.empty();) {
      const size_t next = params.find(';');
      const std::string_view param = trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      const size_t eq = param.find('=');
      if (eq != std::string_view::npos && equalsLower(trim(param.substr(0, eq)), "q"))
        q = parseQ(trim(param.substr(eq + 1)));
    }
    // parseQ refused the value, so the element counts as not sent; its coding can still be ranked
    // by the wildcard.
    if (!q) continue;
    if (equalsLower(coding, "gzip") || equalsLower(coding, "x-gzip")) {
      gzip = gzip ? std::min(*gzip, *q) : *q;  // named twice: the stricter one holds
    } else if (equalsLower(coding, "identity")) {
      identity = *q;
    } else if (coding == "*") {
      any = *q;
    }
  }
  const int gzipQ = gzip.value_or(any.value_or(0));
  // Identity competes only where the client ranked it, by name or by the wildcard.
  const int identityQ = identity.value_or(any.value_or(0));
  // "gzip;q=0.5, identity;q=0.8" compares 500 with 800 and stays plain; "*;q=0.5" gives both 500,
  // and the tie goes to gzip. "gzip;q=0" refuses it.
  return gzipQ > 0 && gzipQ >= identityQ;
}

bool prefersGzip(const Ctx& c) {
  auto [first, last] = c.headers().equal_range("Accept-Encoding");
  if (first == last) return false;
  std::string joined;
  for (auto it = first; it != last; ++it) {
    // HTTP treats repeated lines of a list header as one line joined by commas.
    if (!joined.empty()) joined += ',';
    joined += it->second;
  }
  return prefersGzip(joined);
}

}  // namespace corvanta::http
