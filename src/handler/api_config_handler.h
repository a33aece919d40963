#pragma once
// ApiConfigHandler: the provider configuration page under /api/api-config, answering with the
// envelope. Records in answers never contain the key. Holds the provider configuration service
// and the logger; stateless, thread-safe.
#include "platform/http/ctx.h"

namespace corvanta::log {
class Logger;
}
namespace corvanta::service {
class ApiConfigService;
}

namespace corvanta::handler {

class ApiConfigHandler {
 public:
  ApiConfigHandler(service::ApiConfigService& apiConfig, log::Logger& log) : apiConfig_(apiConfig), log_(log) {}

  void ListApiConfigs(http::Ctx& c) const;
  void ListProviders(http::Ctx& c) const;
  void GetApiConfig(http::Ctx& c) const;
  void GetEffectiveConfig(http::Ctx& c) const;
  void UpsertApiConfig(http::Ctx& c) const;
  void DeleteApiConfig(http::Ctx& c) const;
  void TestApiConfig(http::Ctx& c) const;

 private:
  // The ":provider" parameter; answers 400 itself when it is empty.
  bool provider(http::Ctx& c, std::string& out) const;

  service::ApiConfigService& apiConfig_;
  log::Logger& log_;
};

inline ApiConfigHandler NewApiConfigHandler(service::ApiConfigService& apiConfig, log::Logger& log) {
  return ApiConfigHandler(apiConfig, log);
}

}  // namespace corvanta::handler
