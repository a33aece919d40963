// Bark deliveries (push to iOS devices): the channel's own server or the public service; the
// device key sits in the URL path, so errors name the host only.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "service/notify_providers.h"

namespace corvanta::service {
namespace {

// Sends an event as a JSON post to a Bark server. Only device_key is required; server_url may be
// left out, and the address given at construction is used then.
class BarkProvider final : public NotifyProvider {
 public:
  explicit BarkProvider(std::string publicBase) : publicBase_(std::move(publicBase)) {}

  Status ValidateConfig(const NotifyConfig& config) const override {
    if (setting(config, "device_key").empty()) return fail("bark: device_key is required");
    return ok();
  }

  // Checks the key again because the channel service does not run ValidateConfig before sending a
  // stored configuration.
  Status Send(const Context& ctx, const NotifyConfig& config, const NotifyEvent& event) const override {
    const std::string key = setting(config, "device_key");
    if (key.empty()) return fail("bark: device_key is required");
    std::string server = setting(config, "server_url");
    if (server.empty()) server = publicBase_;
    while (server.ends_with('/')) server.pop_back();
    std::string text = event.Message;
    // Bark gets one plain text, so data goes below the message, a line per entry in key order:
    // "Done" with count = 3 becomes "Done", an empty line, then "count: 3".
    if (!event.Data.empty()) {
      text += "\n\n";
      for (const auto& [k, v] : event.Data) text += k + ": " + valueText(v) + "\n";
    }
    json::Json body = json::Json::object();
    body["body"] = text;
    body["group"] = "Corvanta";
    body["title"] = event.Title;
    auto answer = deliver(ctx, postJson(server + "/" + key, hostOf(server), json::dump(body)));
    if (!answer) return fail(answer.error());
    // deliver reports success for any HTTP answer, so the status is judged here: 399 passes, 400
    // fails with the answer's body in the error.
    if (answer->status >= 400) return fail(fmt::format("bark api error {}: {}", answer->status, answer->body));
    return ok();
  }

 private:
  std::string publicBase_;
};

}  // namespace

std::unique_ptr<NotifyProvider> NewBarkProvider(std::string publicBase) {
  return std::make_unique<BarkProvider>(std::move(publicBase));
}

}  // namespace corvanta::service
