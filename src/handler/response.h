#pragma once
// The two answer conventions of the API. The envelope {"code","message","data"} with numeric
// codes is written by the handler objects; the route functions answer the bare record or
// {"error": text}. All answers are JSON with the project's escaping rules.
#include <string>

#include "middleware/refusal.h"
#include "platform/error.h"
#include "platform/http/ctx.h"

namespace corvanta::handler {

// Envelope codes, shared with the guards.
using middleware::CodeBadRequest;
using middleware::CodeForbidden;
using middleware::CodeInternal;
using middleware::CodeNotFound;
using middleware::CodeOK;
using middleware::CodeRefreshExpired;
using middleware::CodeRefreshRevoked;
using middleware::CodeUnauthorized;
using middleware::CodeUpstreamFailed;

void Success(http::Ctx& c, const json::Json& data);
void SuccessWithMessage(http::Ctx& c, const std::string& message, const json::Json& data);
void Error(http::Ctx& c, int status, int code, const std::string& message);
// The guards' refusal: {"code","message"} without "data"; ends the chain.
using middleware::Refuse;

// The plain convention's failure: {"error": text}.
void PlainError(http::Ctx& c, int status, const std::string& text);

// The status of a failure by its kind, for the answers no route fixes otherwise: not found 404,
// conflict 409, invalid 400, unavailable 503, internal 500.
int statusOf(const corvanta::Error& err);

// A context value as text (empty when absent).
std::string toString(const http::Ctx& c, const std::string& key);

}  // namespace corvanta::handler
