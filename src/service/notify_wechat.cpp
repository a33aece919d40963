// Server酱 deliveries (push to WeChat); the send key sits in the URL path, so errors name the
// host only.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "service/notify_providers.h"

namespace corvanta::service {
namespace {

class WechatProvider final : public NotifyProvider {
 public:
  explicit WechatProvider(std::string base) : base_(std::move(base)) {}

  Status ValidateConfig(const NotifyConfig& config) const override {
    if (setting(config, "sendkey").empty()) return fail("wechat: sendkey is required");
    return ok();
  }

  Status Send(const Context& ctx, const NotifyConfig& config, const NotifyEvent& event) const override {
    const std::string key = setting(config, "sendkey");
    // An empty key would leave the path as "/.send", so the send stops here even if ValidateConfig
    // was never called.
    if (key.empty()) return fail("wechat: sendkey is required");
    std::string desp = event.Message;
    if (!event.Data.empty()) {
      // The blank line before the dashes matters: in Markdown, dashes directly under a line of
      // text turn that text into a heading. An event without data sends its message alone, with no
      // divider.
      desp += "\n\n---\n\n";
      for (const auto& [k, v] : event.Data) desp += "- **" + k + "**: " + valueText(v) + "\n";
    }
    json::Json body = json::Json::object();
    body["desp"] = desp;
    body["title"] = event.Title;
    auto answer = deliver(ctx, postJson(fmt::format("{}/{}.send", base_, key), hostOf(base_), json::dump(body)));
    if (!answer) return fail(answer.error());
    if (answer->status >= 400)
      return fail(fmt::format("wechat server酱 api error {}: {}", answer->status, answer->body));
    // The service reports refusals in the body: a numeric "code" other than 0.
    auto parsed = json::parse(answer->body);
    // The tests build on each other: parsed, then an object, then the key, then its type. An
    // answer that fails one of them, such as plain text, counts as delivered because the HTTP
    // status was already accepted.
    if (parsed && parsed->is_object() && parsed->contains("code") && (*parsed)["code"].is_number()) {
      const auto& code = (*parsed)["code"];
      // Reading the number as double covers integer and fractional forms alike, so both 0 and 0.0
      // mean success.
      if (code.template get<double>() != 0) {
        // Fetched as a JSON value with null as the default, because asking for a string directly
        // would throw on a message of another type. Such a message, or none, leaves the error text
        // empty after the colon.
        auto message = parsed->value("message", json::Json());
        return fail("wechat server酱 error: " + (message.is_string() ? message.get<std::string>() : std::string()));
      }
    }
    return ok();
  }

 private:
  std::string base_;
};

}  // namespace

std::unique_ptr<NotifyProvider> NewWechatProvider(std::string apiBase) {
  return std::make_unique<WechatProvider>(std::move(apiBase));
}

}  // namespace corvanta::service
