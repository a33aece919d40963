#pragma once
// NotifyService: the notification channels administrators configure. It owns the registry of
// delivery providers (Telegram, Server酱, Bark, webhook, e-mail), validates a channel's
// settings against its provider, stores them encrypted, and delivers the test notification of
// a channel. Owned by the service container.
// Thread-safe: the provider map is written once at construction under `mu_` and read under its
// shared lock; the lock is released before a provider sends. Providers keep no state.
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/notify_channel.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"

namespace corvanta::config {
struct EndpointsConfig;
}
namespace corvanta::log {
class Logger;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

class CryptoService;

// The provider settings of a channel.
using NotifyConfig = std::map<std::string, std::string>;

struct NotifyEvent {
  std::string Type;
  std::string Title;
  std::string Message;
  std::map<std::string, json::Json> Data;  // rendered by the providers; empty for the test event
};

class NotifyProvider {
 public:
  virtual ~NotifyProvider() = default;
  virtual Status Send(const Context& ctx, const NotifyConfig& config, const NotifyEvent& event) const = 0;
  virtual Status ValidateConfig(const NotifyConfig& config) const = 0;
};

struct NotifyProviderInfo {
  std::string Type, Name, Description;
};

inline const Error ErrNotifyChannelNotFound = Error::named("notification channel not found");
inline const Error ErrUnknownNotifyType = Error::named("unknown notification type");

class NotifyService {
 public:
  // crypto may be null: configurations are then stored and read as plain JSON.
  NotifyService(log::Logger& log, repository::Container& repo, const CryptoService* crypto,
                const config::EndpointsConfig& endpoints);
  ~NotifyService();

  Status ValidateChannelConfig(const std::string& type, const NotifyConfig& config) const;
  Status SendTest(const Context& ctx, const std::string& channelID) const;
  static const std::vector<NotifyProviderInfo>& Types();

  Result<std::vector<model::NotifyChannel>> List(const Context& ctx) const;
  Result<std::optional<model::NotifyChannel>> Get(const Context& ctx, const std::string& id) const;
  Status Create(const Context& ctx, model::NotifyChannel& channel) const;
  Status Save(const Context& ctx, model::NotifyChannel& channel) const;
  Status Delete(const Context& ctx, const std::string& id) const;

  // The stored form of a configuration: a JSON object (keys sorted), then encrypted.
  std::string EncodeConfig(const NotifyConfig& config) const;

 private:
  void registerProviders(const config::EndpointsConfig& endpoints);
  Status sendToChannel(const Context& ctx, const model::NotifyChannel& channel, const NotifyEvent& event) const;

  log::Logger& log_;
  repository::Container& repo_;
  const CryptoService* crypto_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::unique_ptr<NotifyProvider>> providers_;  // guarded by mu_
};

// Shared text rules of the deliveries.
std::string escapeHTML(std::string_view s);              // & < > in one pass
std::string formatTelegramMessage(const NotifyEvent& e);  // HTML form
std::string valueText(const json::Json& v);               // a data value in its plain text form

}  // namespace corvanta::service
