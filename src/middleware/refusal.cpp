/*
 * Sends the HTTP status apart from the envelope code, for example 403 with 40301, and aborts the
 * chain.
 */
#include "middleware/refusal.h"

#include <nlohmann/json.hpp>

namespace corvanta::middleware {

void Refuse(http::Ctx& c, int status, int code, const std::string& message) {
  json::Json body = json::Json::object();
  body["code"] = code;
  body["message"] = message;
  c.abortWithJSON(status, body);
}

}  // namespace corvanta::middleware
