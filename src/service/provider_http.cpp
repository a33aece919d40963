/*
 * Fetches a provider's answer as JSON and reads typed values out of it. Two error styles meet
 * here: fetchJSON returns a Result, while the readers throw JSON type errors that decode turns
 * into a Status. The readers all go through at(), which makes an absent key and a null one look
 * the same.
 */
#include "service/provider_http.h"

#include <nlohmann/json.hpp>

namespace corvanta::service::provider {

namespace {

// Static because the readers return references; a local null would be gone before the caller used
// it.
const json::Json& nullValue() {
  static const json::Json n;
  return n;
}

// The member, or null; anything but an object (or null) is a type mismatch.
const json::Json& at(const json::Json& obj, const char* key) {
  // Letting null through allows chained reads: if "a" is absent, str(member(obj, "a"), "b") gives
  // "" and does not throw.
  if (obj.is_null()) return nullValue();
  if (!obj.is_object()) throw json::Json::type_error::create(302, "expected an object", &obj);
  auto it = obj.find(key);
  return it == obj.end() ? nullValue() : *it;
}

}  // namespace

Result<json::Json> fetchJSON(const client::HttpClient& client, const Context& ctx, const client::Request& req,
                             const std::function<Error(long status)>& statusError) {
  auto resp = client.Do(ctx, req);
  if (!resp) return fail(resp.error());
  // Checked before parsing, so an HTML error page is reported by its status and not as a JSON
  // parse error.
  if (resp->status >= 400) return fail(statusError(resp->status));
  auto body = json::parse(resp->body);
  if (!body) return fail(body.error());
  return std::move(*body);
}

// Only JSON exceptions are caught; anything else thrown by map passes through to the caller.
// Values that map assigned before the throw stay assigned.
Status decode(const std::string& what, const std::function<void()>& map) {
  try {
    map();
  } catch (const json::Json::exception& e) {
    return fail("decode " + what + ": " + e.what());
  }
  return ok();
}

std::string str(const json::Json& obj, const char* key) {
  const auto& v = at(obj, key);
  return v.is_null() ? std::string() : v.get<std::string>();
}

int64_t integer(const json::Json& obj, const char* key) {
  const auto& v = at(obj, key);
  if (v.is_null()) return 0;
  if (!v.is_number()) throw json::Json::type_error::create(302, std::string(key) + " is not a number", &v);
  return v.get<int64_t>();
}

float number(const json::Json& obj, const char* key) {
  const auto& v = at(obj, key);
  if (v.is_null()) return 0;
  if (!v.is_number()) throw json::Json::type_error::create(302, std::string(key) + " is not a number", &v);
  return v.get<float>();
}

const json::Json& member(const json::Json& obj, const char* key) { return at(obj, key); }

const json::Json& list(const json::Json& obj, const char* key) {
  static const json::Json empty = json::Json::array();
  const auto& v = at(obj, key);
  if (v.is_null()) return empty;
  if (!v.is_array()) throw json::Json::type_error::create(302, std::string(key) + " is not a list", &v);
  return v;
}

// The pointer refers into obj, so it is valid only while obj lives unchanged.
const json::Json* first(const json::Json& obj, const char* key) {
  const auto& l = list(obj, key);
  return l.empty() ? nullptr : &l.front();
}

}  // namespace corvanta::service::provider
