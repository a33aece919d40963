/*
 * Adds cross-origin headers to the response and answers OPTIONS itself, without calling the later
 * handlers.
 */
#include "middleware/cors.h"

#include <set>

namespace corvanta::middleware {

namespace {
std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}
}  // namespace

http::HandlerFunc CORS(const std::vector<std::string>& origins) {
  std::set<std::string> allowed;
  for (const auto& o : origins) allowed.insert(trim(o));
  // Taken from the list as given, not from the trimmed set: a list holding one blank entry is not
  // empty and so does not open every origin.
  bool allowAll = origins.empty();
  return [allowed = std::move(allowed), allowAll](http::Ctx& c) {
    if (allowAll) {
      // Sent without the credentials header, since browsers reject a wildcard origin for
      // credentialed requests.
      c.setHeader("Access-Control-Allow-Origin", "*");
    } else {
      std::string origin = c.header("Origin");
      if (!origin.empty() && allowed.count(origin)) {
        c.setHeader("Access-Control-Allow-Origin", origin);
        c.setHeader("Access-Control-Allow-Credentials", "true");
        // Tells caches that the answer depends on the Origin sent.
        c.setHeader("Vary", "Origin");
      }
    }
    c.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    c.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type, X-Requested-With");
    if (c.method() == "OPTIONS") {
      c.abortWithStatus(204);
      return;
    }
    c.next();
  };
}

}  // namespace corvanta::middleware
