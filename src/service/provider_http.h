#pragma once
// What the metadata providers share: one exchange that turns a status of 400 or more into the
// provider's own error text, and tolerant readers for the few answer keys each provider maps.
// A key that is absent or null reads as the zero value (as the services send them); a key of
// the wrong type makes the whole answer undecodable. Pure functions; thread-safe.
#include <chrono>
#include <functional>
#include <string>

#include "platform/client/http_client.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"

namespace corvanta::service::provider {

inline constexpr const char* kUserAgent = "Corvanta/0.1";

// Client options with only the time-out set.
inline client::ClientOptions timeoutOnly(std::chrono::milliseconds timeout) {
  client::ClientOptions o;
  o.timeout = timeout;
  return o;
}
// A request without headers or body.
inline client::Request request(std::string method, std::string url) {
  client::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// Sends req; a transport error is returned as the client gave it, a status of 400 or more as
// statusError(status); otherwise the body parsed as JSON (a parse error is returned).
Result<json::Json> fetchJSON(const client::HttpClient& client, const Context& ctx, const client::Request& req,
                             const std::function<Error(long status)>& statusError);

// Runs map over a decoded answer; a type mismatch inside becomes "decode <what>: <reason>".
Status decode(const std::string& what, const std::function<void()>& map);

// Readers for use inside decode(): absent or null keys give the zero value.
std::string str(const json::Json& obj, const char* key);
int64_t integer(const json::Json& obj, const char* key);
float number(const json::Json& obj, const char* key);
// An object member; null when absent.
const json::Json& member(const json::Json& obj, const char* key);
// A list member; an empty list when absent or null.
const json::Json& list(const json::Json& obj, const char* key);
// The first element of a list member, or nullptr when the list is absent or empty.
const json::Json* first(const json::Json& obj, const char* key);

}  // namespace corvanta::service::provider
