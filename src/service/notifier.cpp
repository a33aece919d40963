/*
 * Pushes one title and body out to up to four services, with the settings table deciding at send
 * time which of them take part. Send runs the channel methods one after another in the calling
 * thread; each reads its own keys through get, returns at once when a needed one is empty, and
 * otherwise builds a request for the shared HTTP client. The channel methods return nothing, so a
 * failed channel cannot stop the next one. The first three read settings and send under a
 * background context, and only the webhook follows the caller's.
 */
#include "service/notifier.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "platform/client/http_client.h"
#include "platform/client/url.h"
#include "platform/log/logger.h"
#include "repository/container.h"
#include "service/notify_svc.h"
#include "service/settings_store.h"
#include "service/text.h"

namespace corvanta::service {
// The endpoint addresses are copied into strings, so endpoints may go away after construction;
// log, repo and crypto are kept as references and must outlive the notifier.
NotifierService::NotifierService(log::Logger& log, repository::Container& repo, const CryptoService& crypto,
                                 const config::EndpointsConfig& endpoints)
    : log_(log),
      repo_(repo),
      crypto_(crypto),
      telegramBase_(endpoints.TelegramAPI),
      serverChanBase_(endpoints.ServerChanAPI),
      barkBase_(endpoints.BarkAPI),
      http_(std::make_unique<client::HttpClient>(client::ClientOptions{std::chrono::seconds(10), false, ""})) {}

// Defined here because the header only forward-declares HttpClient, and unique_ptr needs the
// complete type to destroy it.
NotifierService::~NotifierService() = default;

// A setting that cannot be read, is absent or holds only white space comes back as an empty
// string, which the senders take to mean "not configured".
std::string NotifierService::get(const Context& ctx, const std::string& key) const {
  auto value = ReadSetting(ctx, repo_.Setting, crypto_, key);
  return value ? std::string(trimSpace(*value)) : "";
}

void NotifierService::Send(const Context& ctx, const std::string& title, const std::string& body,
                           const std::string& eventType) const {
  // Nothing runs in parallel: if all four requests reach the 10-s time-out, the caller waits about
  // 40 s.
  sendTelegram(title, body);
  sendBark(title, body);
  sendWechat(title, body);
  sendWebhook(ctx, title, body, eventType);
}

void NotifierService::sendTelegram(const std::string& title, const std::string& body) const {
  const Context bg = Context::background();
  const std::string token = get(bg, "notify.telegram.bot_token"), chat = get(bg, "notify.telegram.chat_id");
  if (token.empty() || chat.empty()) return;
  client::Request req;
  req.method = "POST";
  req.url = fmt::format("{}/bot{}/sendMessage", telegramBase_, token);
  // The token is part of the URL path, so errors name the bare API base and the token stays out of
  // the log.
  req.errorTarget = client::withoutQuery(telegramBase_);
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body =
      client::encodeSorted({{"chat_id", chat},
                            {"text", formatTelegramMessage({.Type = {}, .Title = title, .Message = body, .Data = {}})},
                            {"parse_mode", "HTML"}});
  if (auto r = http_->Do(bg, req); !r) log_.debug("telegram notify failed", {{"error", r.error()}});
}

void NotifierService::sendBark(const std::string& title, const std::string& body) const {
  const Context bg = Context::background();
  const std::string key = get(bg, "notify.bark.key");
  if (key.empty()) return;
  std::string server = get(bg, "notify.bark.server");
  // Trailing slashes are cut from either source of the address, since the format below adds its
  // own and "host//" would otherwise put an empty segment before the key.
  if (server.empty()) server = barkBase_;
  while (server.ends_with('/')) server.pop_back();
  client::Request req;
  // Key, title and body each fill one path segment and are escaped separately; escaping the joined
  // path would also change the slashes between them.
  req.url = fmt::format("{}/{}/{}/{}", server, client::pathEscape(key), client::pathEscape(title),
                        client::pathEscape(body));
  req.errorTarget = server;
  if (auto r = http_->Do(bg, req); !r) log_.debug("bark notify failed", {{"error", r.error()}});
}

void NotifierService::sendWechat(const std::string& title, const std::string& body) const {
  const Context bg = Context::background();
  const std::string key = get(bg, "notify.wechat.sendkey");
  if (key.empty()) return;
  client::Request req;
  req.method = "POST";
  req.url = fmt::format("{}/{}.send", serverChanBase_, key);
  req.errorTarget = client::withoutQuery(serverChanBase_);
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = client::encodeSorted({{"title", title}, {"desp", body}});
  if (auto r = http_->Do(bg, req); !r) log_.debug("wechat notify failed", {{"error", r.error()}});
}

void NotifierService::sendWebhook(const Context& ctx, const std::string& title, const std::string& body,
                                  const std::string& type) const {
  const std::string url = get(ctx, "notify.webhook.url");
  if (url.empty()) return;
  // A URL that cannot form a request is skipped quietly.
  auto parts = client::parseUrl(url);
  // White space is looked for in the raw setting, because that string, not the parsed parts,
  // becomes the request URL.
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") ||
      url.find_first_of(" \r\n\t") != std::string::npos)
    return;
  json::Json obj = json::Json::object();
  obj["title"] = title;
  obj["content"] = body;
  obj["type"] = type;
  client::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = json::dump(obj);
  if (auto r = http_->Do(ctx, req); !r) log_.debug("webhook notify failed", {{"error", r.error()}});
}

}  // namespace corvanta::service
