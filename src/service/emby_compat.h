#pragma once
// EmbyService: the answers of the /emby surface, so Emby client applications can sign in,
// browse the libraries and play files through the normal stream endpoint. Answers are JSON
// objects with Emby's key names, keys in alphabetical order. Clients sign in by name and
// password and get a device token (these clients never refresh): random, stored only as its
// digest, valid until the client logs out, the account is gone, or 90 days pass unused.
//
// Owned by the service container. Apart from the clock, which tests replace before serving,
// every call reads the database on its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "platform/time.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}
namespace corvanta::model {
struct Media;
struct User;
}
namespace corvanta::repository {
struct Container;
}

namespace corvanta::service {

inline constexpr const char* kEmbyServerID = "corvanta-srv";
// The protocol level the clients check ("Version" of the system information); the server's
// own version is on /api/version.
inline constexpr const char* kEmbyProtocolVersion = "10.10.0";
inline constexpr std::chrono::hours kEmbyDeviceIdleLimit{90 * 24};

struct EmbyClientHeader;

// The paging rules of the item lists: a limit outside 1..200 becomes 50, a negative offset 0.
int64_t embyLimit(int64_t limit);
int64_t embyOffset(int64_t offset);
// A decimal query value; 0 when it does not parse.
int64_t embyNumber(std::string_view text);

class EmbyService {
 public:
  EmbyService(const config::Config& cfg, log::Logger& log, repository::Container& repo);

  json::Json SystemInfo() const;
  // What clients read before signing in; localAddress is the base URL they reached.
  json::Json PublicSystemInfo(const std::string& localAddress) const;
  // {"User", "AccessToken" (a new device token), "ServerId", "SessionInfo"}. Errors:
  // ErrInvalidCredentials, ErrUserInactive, or a storage error.
  Result<json::Json> AuthenticateByName(const Context& ctx, const std::string& username, const std::string& password,
                                        const EmbyClientHeader& client) const;
  // The account a device token signs in, none when the token is unknown, logged out, idle
  // too long or its account is gone.
  Result<std::optional<model::User>> DeviceUser(const Context& ctx, std::string_view token) const;
  // Forgets the device token; no error when it is unknown.
  Status Logout(const Context& ctx, std::string_view token) const;
  void setClock(std::function<Time()> now) { now_ = std::move(now); }
  // Live users, newest first.
  Result<json::Json> ListUsers(const Context& ctx) const;
  // {"Items": live libraries oldest first, "TotalRecordCount"}.
  Result<json::Json> Views(const Context& ctx) const;
  // {"Items", "StartIndex", "TotalRecordCount"}: live media newest first, of one library or
  // (libraryID empty) of all; the total counts every match, not the page.
  Result<json::Json> Items(const Context& ctx, std::string_view libraryID, int64_t limit, int64_t offset) const;
  // One live media record as the item lists show it; none when there is no such record.
  Result<std::optional<json::Json>> Item(const Context& ctx, std::string_view mediaID) const;
  // None when no live media has that id.
  Result<std::optional<json::Json>> PlaybackInfo(const Context& ctx, std::string_view mediaID) const;

  static json::Json itemPayload(const model::Media& m);
  static json::Json userPayload(const model::User& u);

 private:
  const config::Config& cfg_;
  log::Logger& log_;
  repository::Container& repo_;
  std::function<Time()> now_ = Time::now;
};

}  // namespace corvanta::service
