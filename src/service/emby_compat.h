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
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/json.h"
#include "platform/time.h"
#include "service/playback.h"

namespace corvanta::config {
struct Config;
}
namespace corvanta::log {
class Logger;
}
namespace corvanta::model {
struct EmbyDevice;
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

// Emby counts time in 100-nanosecond ticks; watch history keeps milliseconds.
inline constexpr int64_t kTicksPerSecond = 10'000'000;
inline constexpr int64_t kTicksPerMs = kTicksPerSecond / 1000;
constexpr int64_t secondsToTicks(int64_t seconds) { return seconds * kTicksPerSecond; }
constexpr int64_t msToTicks(int64_t ms) { return ms * kTicksPerMs; }
// Negative ticks count as the start.
constexpr int64_t ticksToMs(int64_t ticks) { return ticks > 0 ? ticks / kTicksPerMs : 0; }

// The names of a comma-separated query value ("Movie,Episode"), trimmed, empty ones dropped.
std::vector<std::string> embyList(std::string_view text);

// What an item list asks for (Users/{uid}/Items and Items of the newer clients).
struct EmbyItemQuery {
  std::string ParentID;    // a library id; empty: every library
  std::string SearchTerm;  // part of the title
  std::vector<std::string> IncludeItemTypes;  // "Movie", "Episode"; empty: both
  std::vector<std::string> SortBy;            // "SortName", "DateCreated", ...; empty: newest first
  bool Descending = false;                    // SortOrder "Descending"
  int64_t Limit = 50;
  int64_t StartIndex = 0;
};

// The part of a client's DeviceProfile that decides direct play: the containers of its video
// direct-play profiles. Without a profile every container plays directly.
struct EmbyDeviceProfile {
  bool Given = false;
  std::vector<std::string> Containers;  // lower case; an empty entry accepts any container
  bool accepts(std::string_view container) const;
};
// From a PlaybackInfo body ({"DeviceProfile": {"DirectPlayProfiles": [...]}}); a body that is
// no JSON object, or carries no profile, gives none.
EmbyDeviceProfile parseDeviceProfile(std::string_view body);
// The record's container as one short name: its file extension in lower case ("mkv"), else
// the first name the prober gave.
std::string embyContainer(const model::Media& m);

// One user's marks on an item.
struct EmbyUserData {
  int64_t PositionMs = 0;
  bool Played = false;
  bool IsFavorite = false;
};
json::Json userDataPayload(const EmbyUserData& d);

// An object with its keys in alphabetical order, as Emby clients are used to.
json::Json embyObject(std::vector<std::pair<std::string, json::Json>> members);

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
  // {"Items", "StartIndex", "TotalRecordCount"}: the live media matching the query, with the
  // user's marks ("UserData") when userID is not empty; the total counts every match.
  Result<json::Json> Items(const Context& ctx, std::string_view userID, const EmbyItemQuery& q) const;
  // One live media record as the item lists show it; none when there is no such record.
  Result<std::optional<json::Json>> Item(const Context& ctx, std::string_view userID, std::string_view mediaID) const;
  // None when no live media has that id. Files the profile cannot play directly are offered
  // as HLS under /emby, with credentialQuery ("token=...", a play-only credential) in the URL.
  Result<std::optional<json::Json>> PlaybackInfo(const Context& ctx, std::string_view mediaID,
                                                 const EmbyDeviceProfile& profile,
                                                 std::string_view credentialQuery) const;
  // The poster address of a live record; empty when it has none, none without a record.
  Result<std::optional<std::string>> PosterURL(const Context& ctx, std::string_view mediaID) const;
  // Stores the reported position as the user's watch progress; false without such a record.
  Result<bool> ReportPosition(const Context& ctx, std::string_view userID, std::string_view mediaID,
                              int64_t positionTicks) const;
  // Makes the record a favourite of the user or not; the new "UserData", none without a record.
  Result<std::optional<json::Json>> SetFavourite(const Context& ctx, std::string_view userID,
                                                 std::string_view mediaID, bool favourite) const;

  // The account's signed-in devices, most recently used first (no token digest in them).
  Result<json::Json> ListDevices(const Context& ctx, std::string_view userID) const;
  // Ends one device token of the account; false when the account has no such device.
  Result<bool> RevokeDevice(const Context& ctx, std::string_view userID, std::string_view deviceID) const;

  static json::Json itemPayload(const model::Media& m, const EmbyUserData* marks = nullptr);
  static json::Json userPayload(const model::User& u);

 private:
  const config::Config& cfg_;
  log::Logger& log_;
  repository::Container& repo_;
  std::function<Time()> now_ = Time::now;
  PlaybackService playback_;  // stateless: watch history and favourites

  Result<EmbyUserData> userData(const Context& ctx, std::string_view userID, std::string_view mediaID) const;
};

}  // namespace corvanta::service
