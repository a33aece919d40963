#pragma once
// The request guards. AuthRequired turns the access token (Authorization "Bearer ..." or the
// "token" query key, for players, WebSocket and event-stream clients) into the caller's
// identity on the request (ctx_user_id, ctx_user_role, ctx_user_tier) or refuses with 401.
// AdminRequired, placed after it, refuses callers whose role is not "admin" with 403.
// PlayAuthRequired guards the routes that play one media record (":id" of the path): it takes
// an access token, or a playback token issued for that record, which every other guard
// refuses as "invalid token" — a credential that travels in URLs can only play. The
// guards never touch the database: a valid token is trusted until it expires. Each
// AuthRequired keeps the tokens it has verified (VerifiedTokenCache, expiry checked on every
// use) so a client's repeated token costs one signature check; the filters run concurrently
// on every worker.
#include <string>

#include "platform/http/ctx.h"

namespace corvanta::middleware {

inline constexpr const char* kCtxUserID = "ctx_user_id";
inline constexpr const char* kCtxUserRole = "ctx_user_role";
inline constexpr const char* kCtxUserTier = "ctx_user_tier";
// "query" when the token came from the "token" query key, else "header".
inline constexpr const char* kCtxTokenSource = "ctx_token_source";
// "play" for a playback token, empty for an access token.
inline constexpr const char* kCtxTokenScope = "ctx_token_scope";

// The token text, possibly empty. "Bearer " (exactly) wins, even when only white space
// follows; otherwise the "token" query value when not empty.
std::string extractToken(const http::Ctx& c);

http::HandlerFunc AuthRequired(std::string secret);
http::HandlerFunc PlayAuthRequired(std::string secret);
http::HandlerFunc AdminRequired();

std::string GetUserID(const http::Ctx& c);
std::string GetUserRole(const http::Ctx& c);
std::string GetUserTier(const http::Ctx& c);
bool TokenFromQuery(const http::Ctx& c);
bool IsPlaybackToken(const http::Ctx& c);

}  // namespace corvanta::middleware
