#pragma once
// NotifierService: the settings-based broadcast notifier. A send goes to each of Telegram,
// Bark, Server酱 and a webhook that the settings table configures ("notify.*" keys, read anew
// on every send, credentials decrypted), one after the other; failures are only logged at
// debug level and never reach the caller. Owned by the service container.
// Thread-safe: concurrent sends share only the HTTP client (10-s time-out).
#include <memory>
#include <string>

#include "platform/context.h"

namespace corvanta::config {
struct EndpointsConfig;
}
namespace corvanta::client {
class HttpClient;
}
namespace corvanta::log {
class Logger;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

class CryptoService;

class NotifierService {
 public:
  NotifierService(log::Logger& log, repository::Container& repo, const CryptoService& crypto,
                  const config::EndpointsConfig& endpoints);
  ~NotifierService();

  // Only the webhook request is bound to ctx; the others end with their time-out alone.
  void Send(const Context& ctx, const std::string& title, const std::string& body, const std::string& eventType) const;

 private:
  std::string get(const Context& ctx, const std::string& key) const;
  void sendTelegram(const std::string& title, const std::string& body) const;
  void sendBark(const std::string& title, const std::string& body) const;
  void sendWechat(const std::string& title, const std::string& body) const;
  void sendWebhook(const Context& ctx, const std::string& title, const std::string& body, const std::string& type) const;

  log::Logger& log_;
  repository::Container& repo_;
  const CryptoService& crypto_;
  std::string telegramBase_, serverChanBase_, barkBase_;
  std::unique_ptr<client::HttpClient> http_;
};

}  // namespace corvanta::service
