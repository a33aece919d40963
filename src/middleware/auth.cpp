#include "middleware/auth.h"

#include <memory>
#include <optional>

#include "handler/response.h"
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
  return c.query("token");
}

http::HandlerFunc AuthRequired(std::string secret) {
  auto cache = std::make_shared<VerifiedTokenCache>();
  return [secret = std::move(secret), cache](http::Ctx& c) {
    const std::string token = extractToken(c);
    if (token.empty()) return handler::Refuse(c, 401, handler::CodeUnauthorized, "missing token");
    std::optional<service::Claims> claims = cache->find(token, Time::now());
    if (!claims) {
      auto parsed = service::parseAccessToken(token, secret);
      if (!parsed || parsed->UserID.empty()) return handler::Refuse(c, 401, handler::CodeUnauthorized, "invalid token");
      cache->put(token, *parsed);
      claims = std::move(*parsed);
    }
    c.set(kCtxUserID, std::move(claims->UserID));
    c.set(kCtxUserRole, std::move(claims->Role));
    c.set(kCtxUserTier, std::move(claims->Tier));
    c.next();
  };
}

http::HandlerFunc AdminRequired() {
  return [](http::Ctx& c) {
    if (c.get(kCtxUserRole) != "admin") return handler::Refuse(c, 403, handler::CodeForbidden, "admin only");
    c.next();
  };
}

std::string GetUserID(const http::Ctx& c) { return c.get(kCtxUserID); }
std::string GetUserRole(const http::Ctx& c) { return c.get(kCtxUserRole); }
std::string GetUserTier(const http::Ctx& c) { return c.get(kCtxUserTier); }

}  // namespace corvanta::middleware
