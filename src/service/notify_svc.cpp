/*
 * Keeps notification channels in the repository and sends a test event through the provider that
 * matches a channel's type. Providers are registered once in the constructor under their type
 * names, and validation and sending look them up by that name. A configuration leaves through
 * EncodeConfig as JSON, encrypted when a crypto service is present, and sendToChannel undoes those
 * steps in reverse before the provider sees it. The storage methods pass channels straight to the
 * repository.
 */
#include "service/notify_svc.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "config/config.h"
#include "platform/markup_escape.h"
#include "repository/container.h"
#include "service/crypto.h"
#include "service/notify_providers.h"

namespace corvanta::service {

// log, repo and crypto are not owned and must outlive the service; endpoints is only read during
// construction.
NotifyService::NotifyService(log::Logger& log, repository::Container& repo, const CryptoService* crypto,
                             const config::EndpointsConfig& endpoints)
    : log_(log), repo_(repo), crypto_(crypto) {
  registerProviders(endpoints);
}

NotifyService::~NotifyService() = default;

void NotifyService::registerProviders(const config::EndpointsConfig& endpoints) {
  std::unique_lock lk(mu_);
  // These keys are the values a channel's Type is matched against; changing one leaves stored
  // channels of that type without a provider.
  providers_["telegram"] = NewTelegramProvider(endpoints.TelegramAPI);
  providers_["wechat"] = NewWechatProvider(endpoints.ServerChanAPI);
  providers_["bark"] = NewBarkProvider(endpoints.BarkAPI);
  providers_["webhook"] = NewWebhookProvider();
  providers_["email"] = NewEmailProvider();
}

// A fixed list, separate from the provider map: a new provider needs an entry here as well as in
// registerProviders, under the same type name.
const std::vector<NotifyProviderInfo>& NotifyService::Types() {
  static const std::vector<NotifyProviderInfo> types = {
      {"telegram", "Telegram", "通过 Telegram Bot 发送消息"},
      {"wechat", "Server酱", "通过 Server酱 推送到微信"},
      {"bark", "Bark", "通过 Bark 推送到 iOS"},
      {"webhook", "Webhook", "通过自定义 HTTP Webhook 发送"},
      {"email", "Email", "通过 SMTP 发送邮件"},
  };
  return types;
}

Status NotifyService::ValidateChannelConfig(const std::string& type, const NotifyConfig& config) const {
  std::shared_lock lk(mu_);
  auto it = providers_.find(type);
  if (it == providers_.end()) return fail(ErrUnknownNotifyType);
  // Runs under the shared lock, which does not hold up other validations or sends, as they take it
  // shared too.
  return it->second->ValidateConfig(config);
}

// The result is what sendToChannel expects in a channel's Config. Both must agree on whether
// crypto is set, or the stored text cannot be read back.
std::string NotifyService::EncodeConfig(const NotifyConfig& config) const {
  json::Json obj = json::Json::object();
  for (const auto& [k, v] : config) obj[k] = v;  // std::map: sorted keys
  std::string text = json::dump(obj);
  return crypto_ ? crypto_->Encrypt(text) : text;
}

Result<std::vector<model::NotifyChannel>> NotifyService::List(const Context& ctx) const {
  return repo_.NotifyChannel.List(ctx);
}

// Three outcomes: an error when the lookup fails, an empty optional when no channel has the id, or
// the channel.
Result<std::optional<model::NotifyChannel>> NotifyService::Get(const Context& ctx, const std::string& id) const {
  return repo_.NotifyChannel.FindByID(ctx, id);
}

// Neither validates nor encodes: Config has to hold the output of EncodeConfig already. The same
// goes for Save.
Status NotifyService::Create(const Context& ctx, model::NotifyChannel& channel) const {
  return repo_.NotifyChannel.Create(ctx, channel);
}

Status NotifyService::Save(const Context& ctx, model::NotifyChannel& channel) const {
  return repo_.NotifyChannel.Update(ctx, channel);
}

Status NotifyService::Delete(const Context& ctx, const std::string& id) const {
  return repo_.NotifyChannel.Delete(ctx, id);
}

Status NotifyService::SendTest(const Context& ctx, const std::string& channelID) const {
  auto channel = repo_.NotifyChannel.FindByID(ctx, channelID);
  if (!channel) return fail(channel.error());
  // The lookup worked but found nothing, which gets its own named error so that callers can tell
  // it from a storage failure.
  if (!*channel) return fail(ErrNotifyChannelNotFound);
  NotifyEvent test{"test", "Corvanta 测试通知", "这是一条测试通知，如果您看到此消息，说明通知渠道配置正确。", {}};
  return sendToChannel(ctx, **channel, test);
}

Status NotifyService::sendToChannel(const Context& ctx, const model::NotifyChannel& channel,
                                    const NotifyEvent& event) const {
  std::string text = channel.Config;
  // Empty text is not decrypted but goes to the parser as it is.
  if (crypto_ && !text.empty()) text = crypto_->Decrypt(text);
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("json: cannot unmarshal " + std::string(parsed->type_name()) + " into map");
  NotifyConfig config;
  for (const auto& [k, v] : parsed->items()) {
    // Provider settings are strings throughout, so a port must be stored as "465"; a bare number
    // 465 fails the whole send and is not converted.
    if (!v.is_string()) return fail("json: cannot unmarshal " + std::string(v.type_name()) + " into string");
    config[k] = v.get<std::string>();
  }
  const NotifyProvider* provider = nullptr;
  {
    // The lock covers only the lookup, so a slow delivery never holds it. The raw pointer stays
    // valid afterwards because the map owns the providers and is filled only in the constructor.
    std::shared_lock lk(mu_);
    auto it = providers_.find(channel.Type);
    if (it == providers_.end()) return fail(ErrUnknownNotifyType);
    provider = it->second.get();
  }
  return provider->Send(ctx, config, event);
}

// Quotes stay as they are, which suits text placed between tags but not inside an attribute value.
std::string escapeHTML(std::string_view s) { return escapeMarkup(s, QuoteEscape::none); }

// A string comes back without JSON quotes; other values appear as JSON, so 3 gives "3" and true
// gives "true".
std::string valueText(const json::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return json::dump(v);
}

// Title and message are escaped because the text is sent with parse mode HTML, where a stray "<"
// would be read as markup. Without data the text ends right after the message.
std::string formatTelegramMessage(const NotifyEvent& e) {
  std::string text = "<b>" + escapeHTML(e.Title) + "</b>\n\n" + escapeHTML(e.Message);
  if (!e.Data.empty()) {
    text += "\n\n";
    for (const auto& [k, v] : e.Data) text += "• <b>" + escapeHTML(k) + "</b>: " + valueText(v) + "\n";
  }
  return text;
}

}  // namespace corvanta::service
