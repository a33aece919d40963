/*
 * Builds the system, user and sign-in answers for Emby clients and manages their device tokens.
 * AuthenticateByName checks the password, stores a digest of a fresh token and returns the token
 * itself; later requests go through DeviceUser, which hashes the presented token and looks up that
 * digest. Logout and RevokeDevice delete the stored device, after which its token finds nothing.
 * The answers are put together through embyObject, which fixes the key order.
 */
#include "service/emby_compat.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "model/json_form.h"
#include "model/user.h"
#include "repository/container.h"
#include "service/auth.h"
#include "service/emby_client_header.h"
#include "service/token_svc.h"

namespace corvanta::service {

namespace {

constexpr int64_t kDefaultLimit = 50;
constexpr int64_t kMaxLimit = 200;
// A device's last use is only written again after this long, so requests do not all write.
constexpr std::chrono::hours kDeviceTouchInterval{1};

}  // namespace

json::Json embyObject(std::vector<std::pair<std::string, json::Json>> members) {
  // Members are sorted by key before insertion, so callers may list them in any order. Each key
  // should be given once, as a repeated one keeps a single value.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Json out = json::Json::object();
  for (auto& [k, v] : members) out[k] = std::move(v);
  return out;
}

// A limit that is too large falls back to the default, not to the maximum: 200 stays 200, but 201
// and 0 both become 50.
int64_t embyLimit(int64_t limit) { return limit < 1 || limit > kMaxLimit ? kDefaultLimit : limit; }
int64_t embyOffset(int64_t offset) { return std::max<int64_t>(offset, 0); }

int64_t embyNumber(std::string_view text) {
  // from_chars does not accept a leading plus sign, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed: "+15" gives 15, while "12x", an empty text and a number too
  // large for 64 bits give 0. Negative numbers do parse, and embyLimit and embyOffset deal with
  // them.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? v : 0;
}

EmbyService::EmbyService(const config::Config& cfg, log::Logger& log, repository::Container& repo)
    : cfg_(cfg), log_(log), repo_(repo), playback_(log, repo) {}

json::Json EmbyService::SystemInfo() const {
  return embyObject({{"ServerName", "Corvanta"},
                       {"Version", kEmbyProtocolVersion},
                       {"Id", kEmbyServerID},
                       {"OperatingSystem", "Linux"},
                       {"ProductName", "Corvanta"}});
}

json::Json EmbyService::userPayload(const model::User& u) {
  // Only the administrator flag depends on the account; the other policy values are fixed.
  json::Json policy = embyObject({{"IsAdministrator", u.Role == "admin"},
                                    {"IsHidden", false},
                                    {"IsDisabled", false},
                                    {"EnableUserPreferenceAccess", true}});
  return embyObject({{"Id", u.ID},
                       {"Name", u.Username},
                       {"ServerId", kEmbyServerID},
                       {"HasPassword", true},
                       {"HasConfiguredEasyPassword", false},
                       {"Policy", std::move(policy)}});
}

json::Json EmbyService::PublicSystemInfo(const std::string& localAddress) const {
  return embyObject({{"Id", kEmbyServerID},
                       {"ServerName", "Corvanta"},
                       {"Version", kEmbyProtocolVersion},
                       {"LocalAddress", localAddress},
                       {"ProductName", "Corvanta"}});
}

Result<json::Json> EmbyService::ListUsers(const Context& ctx) const {
  auto users = repo_.User.List(ctx);
  if (!users) return fail(users.error());
  // Starts as an array so that an empty user list is answered as [] and not as null.
  json::Json out = json::Json::array();
  for (const auto& u : *users) out.push_back(userPayload(u));
  return out;
}

Result<json::Json> EmbyService::AuthenticateByName(const Context& ctx, const std::string& username,
                                                   const std::string& password, const EmbyClientHeader& client) const {
  auto user = checkCredentials(repo_, ctx, username, password);
  if (!user) return fail(user.error());
  auto token = TokenService::generateRefreshToken();
  if (!token) return fail(token.error());
  model::EmbyDevice device;
  device.UserID = user->ID;
  // The clear token leaves only in this answer and cannot be read back from the row. DeviceUser
  // and Logout must use the same hash function, or they would not find the device.
  device.TokenHash = repository::HashToken(*token);
  device.Client = client.Client;
  device.Device = client.Device;
  device.DeviceID = client.DeviceId;
  device.AppVersion = client.Version;
  // Starts the idle period that DeviceUser measures.
  device.LastUsedAt = now_();
  if (auto st = repo_.EmbyDevice.Create(ctx, device); !st) return fail(st.error());
  // Built after Create because the device's ID is not set by this method beforehand.
  json::Json session = embyObject(
      {{"Id", device.ID}, {"UserId", user->ID}, {"DeviceId", device.DeviceID}, {"Client", device.Client}});
  return embyObject({{"User", userPayload(*user)},
                       {"AccessToken", std::move(*token)},
                       {"ServerId", kEmbyServerID},
                       {"SessionInfo", std::move(session)}});
}

// An error means that storage failed; a token that signs nobody in gives an empty optional
// instead, so callers must check both levels.
Result<std::optional<model::User>> EmbyService::DeviceUser(const Context& ctx, std::string_view token) const {
  auto device = repo_.EmbyDevice.FindByHash(ctx, repository::HashToken(token));
  if (!device) return fail(device.error());
  const Time now = now_();
  // The comparison is strict: a token last used exactly 90 days ago still works, and one moment
  // later it does not.
  if (!*device || now > (*device)->LastUsedAt.add(kEmbyDeviceIdleLimit)) return std::optional<model::User>();
  auto user = repo_.User.FindByID(ctx, (*device)->UserID);
  if (!user) return fail(user.error());
  if (!*user || !(*user)->IsActive) return std::optional<model::User>();
  // Runs only after the account has passed, so a refused request does not extend the token. With a
  // last write at 10:00, requests at 10:20 and 11:00 write nothing and one at 11:01 does. The
  // stored time can therefore lag real use by up to an hour, and the idle limit counts from the
  // stored time. A failed write is ignored, since the sign-in itself is valid.
  if (now > (*device)->LastUsedAt.add(kDeviceTouchInterval)) (void)repo_.EmbyDevice.Touch(ctx, (*device)->ID, now);
  return user;
}

Status EmbyService::Logout(const Context& ctx, std::string_view token) const {
  return repo_.EmbyDevice.DeleteByHash(ctx, repository::HashToken(token));
}

Result<json::Json> EmbyService::ListDevices(const Context& ctx, std::string_view userID) const {
  auto devices = repo_.EmbyDevice.ListByUser(ctx, userID);
  if (!devices) return fail(devices.error());
  return model::toJson(*devices);
}

Result<bool> EmbyService::RevokeDevice(const Context& ctx, std::string_view userID, std::string_view deviceID) const {
  // The user ID goes along with the device ID so that an account can end only its own devices.
  return repo_.EmbyDevice.DeleteOfUser(ctx, userID, deviceID);
}

}  // namespace corvanta::service
