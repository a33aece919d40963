#pragma once
// The delivery providers of the notification channels, one per file (notify_telegram.cpp,
// notify_wechat.cpp, notify_bark.cpp, notify_webhook.cpp, notify_email.cpp). Each is stateless
// apart from its HTTP client (15-s time-out), so any number of sends run at once.
#include <memory>
#include <string>

#include "service/notify_svc.h"

namespace corvanta::service {

std::unique_ptr<NotifyProvider> NewTelegramProvider(std::string apiBase);
std::unique_ptr<NotifyProvider> NewWechatProvider(std::string apiBase);
std::unique_ptr<NotifyProvider> NewBarkProvider(std::string publicBase);
std::unique_ptr<NotifyProvider> NewWebhookProvider();
std::unique_ptr<NotifyProvider> NewEmailProvider();

// "Content-Type: application/json" deliveries: a JSON body posted to url; a status of 400 or
// more fails with "<errorPrefix> <status>: <body>". errorTarget names the host only when the
// URL carries a secret.
struct JsonDelivery {
  std::string method = "POST";
  std::string url;
  std::string errorTarget;  // empty: the URL without its query
  std::string body;
  std::vector<std::pair<std::string, std::string>> extraHeaders;
};
// A POST of body to url whose errors name errorTarget.
JsonDelivery postJson(std::string url, std::string errorTarget, std::string body);
struct DeliveryAnswer {
  long status = 0;
  std::string body;
};
Result<DeliveryAnswer> deliver(const Context& ctx, const JsonDelivery& d);

// The host of a URL, for error texts of services that carry a secret in the path.
std::string hostOf(const std::string& url);
// The value of a key, empty when absent.
std::string setting(const NotifyConfig& config, const std::string& key);

}  // namespace corvanta::service
