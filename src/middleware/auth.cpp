/*
 * Turns a request's token into identity values on the context, which the getters and the
 * administrator guard read back. tokenGuard extracts the token, takes its claims from the cache or
 * verifies it, checks the scope, stores the claims and calls the next handler. AdminRequired looks
 * only at the stored role, so it must run after a guard that sets it.
 */
#include "middleware/auth.h"

#include <memory>
#include <optional>

#include "middleware/refusal.h"
#include "middleware/token_cache.h"
#include "platform/time.h"
#include "service/claims.h"
#include "service/text.h"

namespace corvanta::middleware {

namespace {
constexpr std::string_view kBearer = "Bearer ";
}  // namespace

std::string extractToken(const http::Ctx& c) {
  const std::string authz = c.header("Authorization");
  if (std::string_view(authz).starts_with(kBearer))
    return std::string(service::trimSpace(std::string_view(authz).substr(kBearer.size())));
  // Also reached when the Authorization header uses another scheme, so the query token then
  // counts.
  return c.query("token");
}

namespace {

// The guard proper; playFor names the path parameter a playback token's media must match,
// empty where playback tokens are refused.
http::HandlerFunc tokenGuard(std::string secret, std::string playFor) {
  auto cache = std::make_shared<VerifiedTokenCache>();
  return [secret = std::move(secret), playFor = std::move(playFor), cache](http::Ctx& c) {
    const std::string token = extractToken(c);
    if (token.empty()) return Refuse(c, 401, CodeUnauthorized, "missing token");
    std::optional<service::Claims> claims = cache->find(token, Time::now());
    if (!claims) {
      auto parsed = service::parseAccessToken(token, secret);
      if (!parsed || parsed->UserID.empty()) return Refuse(c, 401, CodeUnauthorized, "invalid token");
      // Stored before the scope check, so playback tokens are cached too; the check below
      // therefore has to run on cache hits as well as on newly verified tokens.
      cache->put(token, *parsed);
      claims = std::move(*parsed);
    }
    if (!claims->Scope.empty()) {
      // A scoped token passes only on a play route and for its own record: one issued for media 42
      // passes when the path id is 42, and fails for 43 or wherever playFor is empty.
      const bool plays = !playFor.empty() && claims->Scope == service::kPlaybackScope && !claims->MediaID.empty() &&
                         claims->MediaID == c.param(playFor);
      if (!plays) return Refuse(c, 401, CodeUnauthorized, "invalid token");
    }
    c.set(kCtxUserID, std::move(claims->UserID));
    c.set(kCtxUserRole, std::move(claims->Role));
    c.set(kCtxUserTier, std::move(claims->Tier));
    c.set(kCtxTokenScope, std::move(claims->Scope));
    // Uses the same prefix test as extractToken, so the recorded source matches where the token
    // was taken from.
    c.set(kCtxTokenSource, std::string_view(c.header("Authorization")).starts_with(kBearer) ? "header" : "query");
    c.next();
  };
}

}  // namespace

http::HandlerFunc AuthRequired(std::string secret) { return tokenGuard(std::move(secret), ""); }

http::HandlerFunc PlayAuthRequired(std::string secret) { return tokenGuard(std::move(secret), "id"); }

http::HandlerFunc AdminRequired() {
  return [](http::Ctx& c) {
    if (c.get(kCtxUserRole) != "admin") return Refuse(c, 403, CodeForbidden, "admin only");
    c.next();
  };
}

std::string GetUserID(const http::Ctx& c) { return c.get(kCtxUserID); }
std::string GetUserRole(const http::Ctx& c) { return c.get(kCtxUserRole); }
std::string GetUserTier(const http::Ctx& c) { return c.get(kCtxUserTier); }
bool TokenFromQuery(const http::Ctx& c) { return c.get(kCtxTokenSource) == "query"; }
bool IsPlaybackToken(const http::Ctx& c) { return c.get(kCtxTokenScope) == service::kPlaybackScope; }

}  // namespace corvanta::middleware
