/*
 * Builds the JSON bodies handlers answer with and passes them to the context with a status.
 * Success delegates to SuccessWithMessage, so both give status 200 and one shape. statusOf only
 * picks a number; the caller still has to write the answer.
 */
#include "handler/response.h"

#include <nlohmann/json.hpp>

namespace corvanta::handler {

void Success(http::Ctx& c, const json::Json& data) { SuccessWithMessage(c, "ok", data); }

void SuccessWithMessage(http::Ctx& c, const std::string& message, const json::Json& data) {
  json::Json body = json::Json::object();
  body["code"] = CodeOK;
  body["message"] = message;
  body["data"] = data;
  c.json(200, body);
}

void Error(http::Ctx& c, int status, int code, const std::string& message) {
  json::Json body = json::Json::object();
  body["code"] = code;
  body["message"] = message;
  // Present as null, so failures carry the same three keys as successes.
  body["data"] = nullptr;
  c.json(status, body);
}

void PlainError(http::Ctx& c, int status, const std::string& text) {
  json::Json body = json::Json::object();
  body["error"] = text;
  c.json(status, body);
}

int statusOf(const corvanta::Error& err) {
  switch (err.kind()) {
    case ErrorKind::NotFound: return 404;
    case ErrorKind::Conflict: return 409;
    case ErrorKind::Invalid: return 400;
    case ErrorKind::Unavailable: return 503;
    // Leaves the switch for the shared 500 below, which also catches a value outside the listed
    // kinds.
    case ErrorKind::Internal: break;
  }
  return 500;
}

std::string toString(const http::Ctx& c, const std::string& key) { return c.get(key); }

}  // namespace corvanta::handler
