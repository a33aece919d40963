#pragma once
// The envelope codes of the API and the guards' refusal, which the request guards answer with
// and the handlers share (handler/response.h), so the guards need nothing from the handler
// layer above them.
#include <string>

#include "platform/http/ctx.h"

namespace corvanta::middleware {

inline constexpr int CodeOK = 0;
inline constexpr int CodeBadRequest = 40001;
inline constexpr int CodeUnauthorized = 40101;
inline constexpr int CodeRefreshExpired = 40102;
inline constexpr int CodeRefreshRevoked = 40103;
inline constexpr int CodeForbidden = 40301;
inline constexpr int CodeNotFound = 40401;
inline constexpr int CodeInternal = 50001;
inline constexpr int CodeUpstreamFailed = 50201;

// {"code","message"} without "data"; ends the chain.
void Refuse(http::Ctx& c, int status, int code, const std::string& message);

}  // namespace corvanta::middleware
