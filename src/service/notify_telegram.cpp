// Telegram bot deliveries: sendMessage with the formatted text; the bot token sits in the URL
// path, so errors name the host only.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "service/notify_providers.h"
#include "service/text.h"

namespace corvanta::service {
namespace {

// Telegram's Markdown modes have no bold tags: "**" marks and the plain characters instead.
std::string rewriteForParseMode(std::string text) {
  // "&amp;" has to come last: "&amp;lt;" then ends as "&lt;", the text the user wrote, whereas
  // decoding it first would leave a "&lt;" for a later step to turn into "<".
  for (auto [from, to] : {std::pair{"<b>", "**"}, {"</b>", "**"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
    text = replaceAll(std::move(text), from, to);
  return text;
}

class TelegramProvider final : public NotifyProvider {
 public:
  explicit TelegramProvider(std::string base) : base_(std::move(base)) {}

  // Only looks at whether both settings are present; nothing is sent, so a wrong token shows up
  // first in Send.
  Status ValidateConfig(const NotifyConfig& config) const override {
    if (setting(config, "bot_token").empty()) return fail("telegram: bot_token is required");
    if (setting(config, "chat_id").empty()) return fail("telegram: chat_id is required");
    return ok();
  }

  Status Send(const Context& ctx, const NotifyConfig& config, const NotifyEvent& event) const override {
    const std::string token = setting(config, "bot_token"), chat = setting(config, "chat_id");
    // Checked again so that Send does not depend on an earlier ValidateConfig call; without a
    // token the path would be "/bot/sendMessage".
    if (token.empty() || chat.empty()) return fail("telegram: bot_token and chat_id are required");
    std::string mode = setting(config, "parse_mode");
    // An unset mode counts as HTML, and then the formatter's text goes out unchanged. Any other
    // mode is passed on as configured, after its tags and entities have been rewritten.
    if (mode.empty()) mode = "HTML";
    std::string text = formatTelegramMessage(event);
    if (mode != "HTML") text = rewriteForParseMode(std::move(text));
    json::Json body = json::Json::object();
    body["chat_id"] = chat;
    body["parse_mode"] = mode;
    body["text"] = text;
    auto answer = deliver(ctx, postJson(fmt::format("{}/bot{}/sendMessage", base_, token), hostOf(base_), json::dump(body)));
    // An error here means there was no answer at all; an answer with status 400 or above is turned
    // into an error separately, with its body as the explanation.
    if (!answer) return fail(answer.error());
    if (answer->status >= 400) return fail(fmt::format("telegram api error {}: {}", answer->status, answer->body));
    return ok();
  }

 private:
  std::string base_;
};

}  // namespace

std::unique_ptr<NotifyProvider> NewTelegramProvider(std::string apiBase) {
  return std::make_unique<TelegramProvider>(std::move(apiBase));
}

}  // namespace corvanta::service
