// The HTTP side shared by the JSON deliveries of the notification providers.
#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/client/http_client.h"
#include "platform/client/url.h"
#include "service/notify_providers.h"

namespace corvanta::service {

// Fails only when no answer arrives; the status is handed back unjudged for the provider to
// decide.
Result<DeliveryAnswer> deliver(const Context& ctx, const JsonDelivery& d) {
  // One client serves all calls. It is built on the first call, and C++ makes that initialisation
  // thread-safe.
  static const client::HttpClient http(client::ClientOptions{std::chrono::seconds(15), false, ""});
  client::Request req;
  req.method = d.method;
  req.url = d.url;
  req.errorTarget = d.errorTarget;
  req.body = d.body;
  req.headers.push_back({"Content-Type", "application/json"});
  // An extra header whose name is already present replaces its value instead of being added twice,
  // so a provider can override Content-Type.
  for (const auto& [name, value] : d.extraHeaders) {
    bool replaced = false;
    for (auto& h : req.headers)
      if (h.name == name) h.value = value, replaced = true;
    if (!replaced) req.headers.push_back({name, value});
  }
  auto resp = http.Do(ctx, req);
  if (!resp) return fail(resp.error());
  return DeliveryAnswer{resp->status, std::move(resp->body)};
}

JsonDelivery postJson(std::string url, std::string errorTarget, std::string body) {
  JsonDelivery d;
  d.url = std::move(url);
  d.errorTarget = std::move(errorTarget);
  d.body = std::move(body);
  return d;
}

// The port appears only when the URL spells it out. A URL that does not parse yields a fixed
// phrase, never the URL itself, which may hold a key.
std::string hostOf(const std::string& url) {
  auto parts = client::parseUrl(url);
  if (!parts) return "the service";
  return parts->explicitPort ? parts->host + ":" + std::to_string(parts->port) : parts->host;
}

// An absent key and an empty value look the same to callers, so their "is required" checks cover
// both.
std::string setting(const NotifyConfig& config, const std::string& key) {
  auto it = config.find(key);
  return it == config.end() ? "" : it->second;
}

}  // namespace corvanta::service
