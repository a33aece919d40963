#pragma once
// The two answer conventions of the API. The envelope {"code","message","data"} with numeric
// codes is written by the handler objects; the route closures answer the bare record or
// {"error": text}. All answers are JSON with the project's escaping rules.
#include <string>

#include "platform/http/ctx.h"

namespace corvanta::handler {

// Envelope codes.
inline constexpr int CodeOK = 0;
inline constexpr int CodeBadRequest = 40001;
inline constexpr int CodeUnauthorized = 40101;
inline constexpr int CodeRefreshExpired = 40102;
inline constexpr int CodeRefreshRevoked = 40103;
inline constexpr int CodeForbidden = 40301;
inline constexpr int CodeNotFound = 40401;
inline constexpr int CodeInternal = 50001;
inline constexpr int CodeUpstreamFailed = 50201;

void Success(http::Ctx& c, const json::Json& data);
void SuccessWithMessage(http::Ctx& c, const std::string& message, const json::Json& data);
void Error(http::Ctx& c, int status, int code, const std::string& message);
// The guards' refusal: {"code","message"} without "data"; ends the chain.
void Refuse(http::Ctx& c, int status, int code, const std::string& message);

// The plain convention's failure: {"error": text}.
void PlainError(http::Ctx& c, int status, const std::string& text);

// A context value as text (empty when absent).
std::string toString(const http::Ctx& c, const std::string& key);

}  // namespace corvanta::handler
